// SPDX-License-Identifier: MIT
// An entry's calls made ahead: on a worker, the same calls as the walk's
// status query, open and read would make, in their order; on the walking
// thread, the walk's calls answered from them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/ahead.h"
#include "shared/clock.h"
#include "shared/native.h"
#include "shared/pace.h"
#include "shared/sharing.h"

namespace host {

namespace {

// As many directories as paths of the system's limit can nest: the walk
// never holds more listings open than this.
constexpr std::size_t MOST_LISTINGS = PATH_MAX / 2;

// Descriptors kept free beyond that: the probe's, and a few to spare.
constexpr std::size_t SPARE_DESCRIPTORS = 16;

// The directories whose entries may go ahead at once hold a descriptor
// each; so does every slot's job.
constexpr std::size_t MOST_SLOTS = 2048;

// Fewer descriptors than this to spare, and nothing goes ahead.
constexpr std::size_t FEWEST_SLOTS = 64;

Slot slots[MOST_SLOTS];
std::size_t pool_size = 0;
Slot* free_slots = nullptr;
std::size_t slots_made = 0;   // slots taken from the array so far
std::size_t slots_taken = 0;  // slots out of the pool now
// While the walk ahead lets go of its descriptors: no slot is given out.
bool holding_back = false;

Slot* slot_of(Job* job)
{
    // The job is the slot's first member.
    return reinterpret_cast<Slot*>(job);
}

// Once a file's read is made: whether its failure is one the walk must
// say, and the close.
void after_read(Slot* slot)
{
    slot->read_must_succeed = slot->read_result.error != 0 && slot->read_result.error != ESPIPE
        && read_must_succeed(slot->fd);
    // Read as the probe will ask: nothing more is wanted of the file, and
    // closing it here spares the walk the call.
    if (slot->read_result.error != ESPIPE) {
        close(slot->fd);
        slot->fd = -1;
    }
}

// Opens the slot's directory and reads its identity; whether it opened.
bool open_directory_ahead(Slot* slot)
{
    slot->opened = Slot::Opened::directory;
    slot->fd = open_listed_directory(slot->at, slot->name, slot->type, &slot->through_link);
    slot->open_error = slot->fd >= 0 ? 0 : errno;
    if (slot->fd < 0)
        return false;
    if (!identify(slot->fd, &slot->identity)) {
        slot->open_error = errno;
        close(slot->fd);
        slot->fd = -1;
    }
    return true;
}

// Opens the slot's file and makes or begins its read; whether it opened.
bool open_file_ahead(Slot* slot)
{
    slot->opened = Slot::Opened::file;
    slot->fd = openat(slot->at, slot->name, OPEN_FLAGS);
    slot->open_error = slot->fd >= 0 ? 0 : errno;
    if (slot->fd < 0)
        return false;
    if (slot->read.size != 0) {
        // Only where the file has a position: what a pipe holds is read
        // when the walk gets there. Bytes not in memory are not waited
        // for: the system reads them in meanwhile, and the probe's own
        // read, which the walk makes on the descriptor left open, finds
        // them there or waits for what remains of their reading, so that
        // a completed read wakes no thread unless the walk waits for it.
        slot->read_result = read_if_cached(
            slot->fd, slot->bytes, slot->read.size, slot->read.offset, slot->volume);
        slot->read_left = slot->read_result.error == EAGAIN;
        if (slot->read_left)
            slot->read_begun = clock_micros();
        else
            after_read(slot);
    }
    return true;
}

// The worker's part: the calls, in the walk's order.
void make_calls(Job* job)
{
    Slot* slot = slot_of(job);
    bool directory = slot->type == EntryType::directory;
    bool file = slot->type == EntryType::regular;
    std::atomic_ref<bool> parent_searched(slot->parent->searched_ahead);
    if (slot->query_unless_searched)
        slot->query = !parent_searched.load(std::memory_order_relaxed);
    if (slot->query) {
        struct stat record;
        slot->query_error = fstatat(slot->at, slot->name, &record, 0) == 0 ? 0 : errno;
        slot->is_directory = slot->query_error == 0 && S_ISDIR(record.st_mode);
        directory = slot->is_directory;
        // What has no status is probed; a FIFO, a device or a socket is
        // left for the walk to open when it gets there.
        file = slot->query_error != 0 || S_ISREG(record.st_mode);
    }
    // Any lookup of an entry that succeeds shows its parent searchable.
    bool looked_up = slot->query && slot->query_error == 0;
    if (directory)
        looked_up = open_directory_ahead(slot) || looked_up;
    else if (file)
        looked_up = open_file_ahead(slot) || looked_up;
    if (looked_up && slot->at != AT_FDCWD)
        parent_searched.store(true, std::memory_order_relaxed);
}

// The slot for the entry `lookup` names, if its calls went ahead, once they
// are made.
Slot* made_ahead(const Lookup& lookup)
{
    if (lookup.parent == nullptr)
        return nullptr;
    Slot* slot = lookup.parent->last_slot;
    if (slot == nullptr || !slot->planned || slot->at != lookup.at)
        return nullptr;
    complete_slot(slot);
    return slot;
}

// How many descriptors below `limit` are free: the limit less those open,
// as the system lists them, where it does (Linux, in /proc/self/fd); else
// each asked after in turn, until `enough` are found free.
std::size_t free_descriptors(std::size_t limit, std::size_t enough)
{
    if (DIR* listing = opendir("/proc/self/fd")) {
        std::size_t open = 0;
        errno = 0;
        while (const struct dirent* entry = readdir(listing)) {
            char* end = nullptr;
            const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd < limit)
                ++open;
        }
        const bool read_through = errno == 0;
        closedir(listing);
        // The listing's own descriptor was among those open.
        if (read_through && open > 0 && open - 1 <= limit)
            return limit - (open - 1);
    }
    std::size_t free = 0;
    for (std::size_t fd = 0; fd < limit && free < enough; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF)
            ++free;
    return free;
}

// Makes the process's table of descriptors large enough for every number
// up to `highest` at once, by taking a copy of a descriptor at that number
// or above and closing it. On Linux the table otherwise grows, doubling, as
// the walk ahead takes descriptors, and once threads share it each growth
// waits for a grace period of every CPU (expand_fdtable: synchronize_rcu),
// while every open of the process waits for it: milliseconds each, with the
// device idle. Grown before any worker starts, it costs a copy of the few
// entries in use. Nothing is changed where no standard descriptor is open.
void grow_descriptor_table(std::size_t highest)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (copy >= 0) {
            close(copy);
            return;
        }
        if (errno != EBADF)
            return;
    }
}

}  // namespace

bool passing_failure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR;
}

Slot* new_slot()
{
    if (holding_back || slots_taken >= pool_size)
        return nullptr;
    Slot* slot = free_slots;
    if (slot != nullptr)
        free_slots = slot->next;
    else
        slot = &slots[slots_made++];
    rearm(&slot->job);
    slot->taken = true;
    ++slots_taken;
    return slot;
}

void plan_calls(Slot* slot, Place* parent)
{
    slot->job.run = make_calls;
    slot->opened = Slot::Opened::nothing;
    slot->fd = -1;
    slot->read_result = {0, 0};
    slot->read_must_succeed = false;
    slot->read_left = false;
    slot->below = nullptr;
    slot->waited = 0;
    slot->read = probe_made();
    if (slot->read.size > MOST_READ_AHEAD)
        slot->read.size = 0;
    slot->planned = slot->type != EntryType::other;
    // The walk's own status query comes where the listing's word is not
    // enough: not for a regular file, and for a directory only where the
    // listing's directory is reached through a link or is not yet known to
    // be searchable.
    const bool directory = slot->type == EntryType::directory;
    slot->query = slot->type == EntryType::link || slot->type == EntryType::unknown
        || (directory && slot->at == AT_FDCWD);
    slot->query_unless_searched = directory && slot->at != AT_FDCWD && !parent->searchable;
    slot->parent = parent;
}

namespace {

// While the walk waits for an entry's calls: more goes ahead, and other
// walks are answered (sharing.h), as at a readdir: the entry waited for
// has been delivered, so nothing given away is anything the walk holds.
void while_waiting()
{
    top_up();
    if (sharing::poll != nullptr)
        sharing::poll(true);
}

}  // namespace

void complete_slot(Slot* slot)
{
    if (done(&slot->job))
        return;
    const std::uint64_t start = clock_micros();
    complete(&slot->job, while_waiting, sharing::poll != nullptr ? sharing::POLL_MICROS : 0);
    slot->waited += micros_since(start);
}

Slot* queried_ahead(const Lookup& lookup)
{
    Slot* slot = made_ahead(lookup);
    if (slot == nullptr || !slot->query || passing_failure(slot->query_error))
        return nullptr;
    return slot;
}

Slot* opened_ahead(const Lookup& lookup)
{
    Slot* slot = made_ahead(lookup);
    if (slot == nullptr || slot->opened != Slot::Opened::file || passing_failure(slot->open_error))
        return nullptr;
    if (!slot->read_left)
        used_ahead(slot->job.micros, slot->waited);
    return slot;
}

Slot* listed_ahead(const Lookup& lookup)
{
    Slot* slot = made_ahead(lookup);
    if (slot == nullptr || slot->opened != Slot::Opened::directory
        || passing_failure(slot->open_error))
        return nullptr;
    return slot;
}

int take_opened(Slot* slot)
{
    const int fd = slot->fd;
    slot->fd = -1;
    return fd;
}

int open_again(const Slot* slot)
{
    return open_for_walk(
        [](const void* call) {
            const auto* again = static_cast<const Slot*>(call);
            return openat(again->at, again->name, OPEN_FLAGS);
        },
        slot);
}

bool read_ahead(Slot* slot, off_t offset, std::size_t wanted, void* buffer, ReadResult* result,
    bool* must_succeed)
{
    if (slot == nullptr || slot->read.size == 0 || slot->read.offset != offset
        || slot->read.size != wanted || slot->read_result.error == ESPIPE || slot->read_left)
        return false;
    // A few bytes at most, into the caller's buffer of unknown size.
    auto* into = static_cast<unsigned char*>(buffer);
    for (std::size_t byte = 0; byte < slot->read_result.got; ++byte)
        into[byte] = slot->bytes[byte];
    *result = slot->read_result;
    *must_succeed = slot->read_must_succeed;
    return true;
}

void left_read_made(const Slot* slot, std::uint32_t read_micros)
{
    used_ahead(slot->job.micros, slot->waited + read_micros,
        slot->job.micros + micros_since(slot->read_begun));
}

void release_slot(Slot* slot)
{
    if (!withdraw(&slot->job))
        complete(&slot->job, top_up);
    if (slot->fd >= 0)
        close(slot->fd);
    if (slot->below != nullptr)
        native_close(slot->below);
    std::free(slot->full_path);
    slot->full_path = nullptr;
    slot->taken = false;
    --slots_taken;
    slot->next = free_slots;
    free_slots = slot;
}

namespace {

void no_calls(Job* /*job*/)
{
}

void nothing_meanwhile()
{
}

}  // namespace

void let_go_ahead()
{
    // No slot is given out while this goes on, whatever is done meanwhile.
    const bool held = holding_back;
    holding_back = true;
    // First every job is taken back or waited for, with nothing handed in
    // meanwhile, and nothing left planned: no slot is found ahead, nor
    // handed in, nor has a directory opened below it from here on.
    for (std::size_t index = 0; index < slots_made; ++index)
        if (slots[index].taken)
            slots[index].planned = false;
    for (std::size_t index = 0; index < slots_made; ++index) {
        Slot* slot = &slots[index];
        if (!slot->taken)
            continue;
        if (withdraw(&slot->job))
            slot->job.run = no_calls;
        complete(&slot->job, nothing_meanwhile);
        slot->opened = Slot::Opened::nothing;
    }
    // Then what the jobs opened is closed, and the directories opened ahead
    // below the slots, with the slots of their own entries (which go back
    // to the pool: the array is then passed over where they were).
    for (std::size_t index = 0; index < slots_made; ++index) {
        Slot* slot = &slots[index];
        if (!slot->taken)
            continue;
        if (slot->fd >= 0)
            close(slot->fd);
        slot->fd = -1;
        if (NativeDirectory* below = slot->below) {
            slot->below = nullptr;
            native_close(below);
        }
    }
    holding_back = held;
}

int open_for_walk(int (*open)(const void* call), const void* call)
{
    int fd = open(call);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || slots_taken == 0)
        return fd;
    // Held back until the call is made again, so that what is let go of
    // stays free for it.
    holding_back = true;
    let_go_ahead();
    fd = open(call);
    const int error = errno;
    // What is free now decides how much may go ahead from here on.
    holding_back = false;
    set_descriptor_room();
    errno = error;
    return fd;
}

std::size_t slots_in_pool()
{
    return pool_size;
}

void set_descriptor_room()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const std::size_t kept = MOST_LISTINGS + SPARE_DESCRIPTORS;
    const std::size_t below = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX
        ? static_cast<std::size_t>(INT_MAX)
        : static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t enough = kept + MOST_SLOTS;
    const std::size_t free = free_descriptors(below, enough);
    const std::size_t room = free > kept ? free - kept : 0;
    // Too few to be worth a pool: the walk stays in place.
    pool_size = room < FEWEST_SLOTS ? 0 : std::min(room, MOST_SLOTS);
    // Once, at the start, before any worker: the numbers of those open now,
    // the pool's and the spare ones, as descriptors are given lowest first.
    // A count that stopped at `enough` (the system lists no open
    // descriptors) does not tell how many are open, and the limit may be
    // far above what the pool needs: the table is then left to grow.
    static bool table_grown = false;
    if (!table_grown && pool_size != 0 && free != enough && may_go_ahead()) {
        table_grown = true;
        grow_descriptor_table(std::min(below - 1, below - free + pool_size + SPARE_DESCRIPTORS));
    }
}

}  // namespace host
