// SPDX-License-Identifier: MIT
// Directory reading with getdents64, in bounded memory however deep and wide
// the tree, and the walk ahead of it.
//
// Every read the walk makes itself goes into one large buffer shared by all
// directories, so a directory of any size takes few system calls. When a
// directory inside needs the buffer, the records its owner has yet to
// deliver move to a stack of kept records of fixed size: directories are
// read innermost first, so each one's kept records lie above those of the
// directories around it. What does not fit is dropped and read again later,
// from the position of the last record kept or delivered.
//
// While the walk goes ahead (shared/pace.h), the records of the directories
// it is in, innermost first, are scanned in its order into slots (ahead.h),
// whose calls workers make before the walk gets there; the entries are then
// delivered from the slots, in the same order. The directories among them
// are opened ahead, and their own records read ahead into buffers of their
// own and scanned in turn, before the entries that follow them: the walk's
// order, depth first. What is scanned ahead is bounded by the slots in the
// pool, the directories opened ahead by a fixed number, and the records read
// ahead by a fixed number of buffers.
//
// An entry may also be taken out altogether (to be walked elsewhere): from
// the slots, where nothing below it has been read (its directory may have
// been opened ahead, and is closed then), or from the records, which then
// skip it whenever they get to it, read again or not.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "posix/ahead.h"
#include "posix_host.h"
#include "shared/pace.h"

namespace host {

namespace {

constexpr std::size_t READ_SIZE = 32768;
constexpr std::size_t KEPT_SIZE = std::size_t{512} * 1024;
// Records read ahead, each read into a buffer of its own.
constexpr std::size_t AHEAD_READ_SIZE = 16384;
constexpr std::size_t AHEAD_BUFFERS = 64;
// Directories opened ahead, not yet by the walk, at once.
constexpr unsigned MOST_AHEAD_DIRECTORIES = 128;
// How many of the walk's own directories, innermost first, the walk ahead
// looks into: the entries beyond are far enough off.
constexpr unsigned LEVELS_AHEAD = 8;

alignas(struct dirent64) char read_buffer[READ_SIZE];
alignas(struct dirent64) char kept[KEPT_SIZE];
std::size_t kept_top = 0;

// A directory's next records, read ahead by a worker.
struct Records {
    Job job{};
    int fd{};
    off_t seek_to{};  // where to read from, or -1 to read on
    ssize_t got{};
    int error{};
    Records* next_free{};
    alignas(struct dirent64) char buffer[AHEAD_READ_SIZE]{};
};

Records records_pool[AHEAD_BUFFERS];
Records* free_records = nullptr;
std::size_t records_made = 0;

// A record taken out of its directory, as getdents64 gives it each time.
struct TakenRecord {
    std::uint64_t inode;
    std::int64_t offset;
};

}  // namespace

struct NativeDirectory {
    Place place = {-1, false, false, EntryType::unknown, nullptr};
    const char* next = nullptr;  // the records neither delivered nor scanned yet
    const char* end = nullptr;
    std::size_t kept_from = 0;  // where its kept records begin, while it has any
    std::size_t kept_to = 0;    // and end
    bool has_kept = false;
    bool kept_used = false;         // its kept records are all delivered or scanned
    off_t delivered = 0;            // the position after the record delivered or scanned last
    off_t resume_at = -1;           // where reading goes on when records were dropped; -1 if not
    bool at_end = false;            // nothing more to read: every record is in, or reading failed
    const char* failure = nullptr;  // why reading failed, if it did
    bool delivered_from_next = false;  // the entry delivered last lies where next points
    bool awaited = false;              // its next records are being waited for
    Records* reading = nullptr;        // its next records, being read ahead
    Records* holding = nullptr;        // the buffer that next and end point into, if read ahead

    // Entries scanned ahead, in order, not yet delivered; the first of them
    // not yet handed in; and the directories among them with work below
    // still to go ahead.
    Slot* first_ahead = nullptr;
    Slot* last_ahead = nullptr;
    Slot* first_unhanded = nullptr;
    Slot* first_pending = nullptr;
    Slot* last_pending = nullptr;

    // Opened by the walk: the walk's directory around it. Opened ahead: the
    // entry whose directory it is, until the walk opens it.
    NativeDirectory* enclosing = nullptr;
    Slot* owner = nullptr;
    // The walk's path for it, once the walk has opened it; its length, and
    // where an entry's name begins in the path of the entry.
    const char* path = nullptr;
    std::size_t path_length = 0;
    std::size_t name_offset = 0;

    // Records taken out that the reading has not passed yet.
    TakenRecord* taken = nullptr;
    unsigned taken_count = 0;
    unsigned taken_room = 0;
};

namespace {

NativeDirectory* buffer_owner = nullptr;
NativeDirectory* innermost = nullptr;
unsigned ahead_directories = 0;

EntryType type_of(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryType::regular;
    case DT_DIR:
        return EntryType::directory;
    case DT_LNK:
        return EntryType::link;
    case DT_UNKNOWN:
        return EntryType::unknown;
    default:
        return EntryType::other;
    }
}

const struct dirent64* record_at(const char* at)
{
    return reinterpret_cast<const struct dirent64*>(at);
}

// Whether the record was taken out of the directory; the reading, which
// passes it now, forgets it then.
bool passes_taken(NativeDirectory* directory, const struct dirent64* record)
{
    for (unsigned i = 0; i < directory->taken_count; ++i) {
        const TakenRecord& taken = directory->taken[i];
        if (taken.inode == record->d_ino && taken.offset == record->d_off) {
            directory->taken[i] = directory->taken[--directory->taken_count];
            return true;
        }
    }
    return false;
}

bool was_taken(const NativeDirectory* directory, const struct dirent64* record)
{
    for (unsigned i = 0; i < directory->taken_count; ++i)
        if (directory->taken[i].inode == record->d_ino
            && directory->taken[i].offset == record->d_off)
            return true;
    return false;
}

// Lets go of the directory's kept records, once it has used them. Kept
// records lie in the order of the walk's directories, innermost on top, so
// only those on top can go: a directory that uses its records up below the
// top (the walk ahead scans the outer ones too) lets go of them once those
// above it are gone.
void release_kept(NativeDirectory* directory)
{
    if (!directory->has_kept)
        return;
    directory->kept_used = true;
    for (NativeDirectory* at = directory; at != nullptr; at = at->enclosing) {
        if (!at->has_kept)
            continue;
        if (!at->kept_used || at->kept_to != kept_top)
            return;
        kept_top = at->kept_from;
        at->has_kept = false;
    }
}

// Moves the records the buffer's owner has yet to deliver out of the way,
// keeping what fits.
void keep_unread(NativeDirectory* owner)
{
    // Records it kept before and used up, if nothing lies above them.
    if (owner->has_kept && owner->kept_to == kept_top)
        kept_top = owner->kept_from;
    std::size_t fits = 0;
    off_t last_kept = owner->delivered;
    for (const char* at = owner->next; at < owner->end; at += record_at(at)->d_reclen) {
        if (fits + record_at(at)->d_reclen > KEPT_SIZE - kept_top)
            break;
        fits += record_at(at)->d_reclen;
        last_kept = record_at(at)->d_off;
    }
    if (fits < static_cast<std::size_t>(owner->end - owner->next))
        owner->resume_at = last_kept;
    std::memcpy(kept + kept_top, owner->next, fits);
    owner->next = kept + kept_top;
    owner->end = owner->next + fits;
    owner->kept_from = kept_top;
    kept_top += fits;
    owner->kept_to = kept_top;
    owner->has_kept = fits != 0;
    owner->kept_used = false;
    buffer_owner = nullptr;
}

// Reads the directory's next records into the buffer; false at the end, or
// with *failure set when they could not be read.
bool read_records(NativeDirectory* directory, const char** failure)
{
    if (buffer_owner != nullptr && buffer_owner != directory)
        keep_unread(buffer_owner);
    if (directory->resume_at >= 0) {
        if (lseek(directory->place.fd, directory->resume_at, SEEK_SET) < 0) {
            *failure = std::strerror(errno);
            return false;
        }
        directory->resume_at = -1;
    }
    const ssize_t got = getdents64(directory->place.fd, read_buffer, sizeof read_buffer);
    if (got < 0 && !removed(errno))
        *failure = std::strerror(errno);
    if (got <= 0)
        return false;
    buffer_owner = directory;
    directory->next = read_buffer;
    directory->end = read_buffer + got;
    return true;
}

// The records read ahead, and their buffers.

void read_records_ahead(Job* job)
{
    // The job is the first member.
    Records* records = reinterpret_cast<Records*>(job);
    if (records->seek_to >= 0 && lseek(records->fd, records->seek_to, SEEK_SET) < 0) {
        records->got = -1;
        records->error = errno;
        return;
    }
    records->got = getdents64(records->fd, records->buffer, sizeof records->buffer);
    records->error = records->got < 0 ? errno : 0;
}

void free_buffer(Records* records)
{
    records->next_free = free_records;
    free_records = records;
}

// Hands in the reading of the directory's next records, where a buffer is
// free; the walk reads them itself otherwise.
void ask_for_records(NativeDirectory* directory)
{
    if (directory->reading != nullptr || directory->at_end)
        return;
    Records* records = free_records;
    if (records != nullptr)
        free_records = records->next_free;
    else if (records_made < AHEAD_BUFFERS)
        records = &records_pool[records_made++];
    else
        return;
    records->job.run = read_records_ahead;
    rearm(&records->job);
    records->fd = directory->place.fd;
    records->seek_to = directory->resume_at;
    directory->resume_at = -1;
    directory->reading = records;
    submit(&records->job, true);
}

// Takes the records read ahead as the directory's next; false when there
// are none, at the end or on a failure.
bool take_records(NativeDirectory* directory)
{
    Records* records = directory->reading;
    // The walk ahead goes on while this waits, but leaves these records
    // alone until they are taken here.
    directory->awaited = true;
    complete(&records->job, top_up);
    directory->awaited = false;
    directory->reading = nullptr;
    if (records->got > 0) {
        if (buffer_owner == directory)
            buffer_owner = nullptr;
        directory->holding = records;
        directory->next = records->buffer;
        directory->end = records->buffer + records->got;
        return true;
    }
    if (records->got < 0 && !removed(records->error))
        directory->failure = std::strerror(records->error);
    directory->at_end = true;
    free_buffer(records);
    return false;
}

// Once next has met end, and the entry delivered last is not there: lets
// go of the memory the records were in.
void records_used(NativeDirectory* directory)
{
    release_kept(directory);
    if (directory->holding != nullptr) {
        free_buffer(directory->holding);
        directory->holding = nullptr;
    }
}

// The directory's next records, read ahead or read now; false when there
// are no more.
bool more_records(NativeDirectory* directory)
{
    if (directory->reading != nullptr)
        return take_records(directory);
    if (directory->at_end)
        return false;
    if (read_records(directory, &directory->failure))
        return true;
    directory->at_end = true;
    return false;
}

// The walk ahead.

bool same(const Identity& one, const Identity& other)
{
    return one.volume == other.volume && one.file == other.file;
}

// Whether the walk, once it opens the slot's directory, may find it being
// listed already and read none of it: the walk's open directories now, and
// those opened ahead above it, include every one that will be open then.
bool may_loop(const Slot* slot)
{
    if (being_listed(slot->identity))
        return true;
    for (const NativeDirectory* above = slot->directory; above->owner != nullptr;
         above = above->owner->directory)
        if (same(above->owner->identity, slot->identity))
            return true;
    return false;
}

// The walk's path for an entry of the directory, `length` bytes long, in
// storage of its own; null when there is none to be had. The path is the
// walk's path of the nearest directory the walk opened, then the names of
// the entries opened ahead on the way down, then the entry's name.
char* path_of_entry(const NativeDirectory* directory, const char* name, std::size_t length)
{
    char* path = static_cast<char*>(std::malloc(length + 1));
    if (path == nullptr)
        return nullptr;
    // Filled from its end, each name behind the "/" before it.
    std::size_t end = length;
    const char* part = name;
    const NativeDirectory* in = directory;
    for (;;) {
        const std::size_t part_length = std::strlen(part);
        end -= part_length;
        std::memcpy(path + end, part, part_length);
        if (in->name_offset != in->path_length)
            path[--end] = '/';
        if (in->owner == nullptr)
            break;
        part = in->owner->entry;
        in = in->owner->directory;
    }
    std::memcpy(path, in->path, end);
    path[length] = '\0';
    return path;
}

// The next record of the directory neither delivered nor scanned, and not
// hidden; null when none is at hand now.
const struct dirent64* record_at_hand(NativeDirectory* directory)
{
    for (;;) {
        if (directory->next == directory->end) {
            // The buffer still holds the entry delivered last, or the walk
            // waits for the next records itself.
            if (directory->delivered_from_next || directory->awaited)
                return nullptr;
            records_used(directory);
            if (directory->reading == nullptr) {
                ask_for_records(directory);
                return nullptr;
            }
            if (!done(&directory->reading->job) || !take_records(directory))
                return nullptr;
            continue;
        }
        const struct dirent64* record = record_at(directory->next);
        if (!hidden_name(record->d_name) && !passes_taken(directory, record))
            return record;
        directory->next += record->d_reclen;
        directory->delivered = record->d_off;
    }
}

// Sets up the slot's lookup as the walk will make it, and its calls: none
// for a path the walk will not look up at all, or one it looks up in full,
// below a link, for which no storage is left.
void plan_lookup(Slot* slot, const NativeDirectory* directory, std::size_t name_length)
{
    const std::size_t length = directory->name_offset + name_length;
    bool lookable = length < PATH_MAX;
    slot->at = directory->place.fd;
    slot->name = slot->entry;
    slot->full_path = nullptr;
    if (lookable && directory->place.through_link) {
        slot->full_path = path_of_entry(directory, slot->entry, length);
        slot->at = AT_FDCWD;
        slot->name = slot->full_path;
        lookable = slot->full_path != nullptr;
    }
    plan_calls(slot, directory->place.searchable);
    slot->planned = slot->planned && lookable;
}

// The next entry of the directory that has not been scanned, as a new slot
// at the end of those scanned; null when no record is at hand now, or no
// slot is free.
Slot* scan(NativeDirectory* directory)
{
    const struct dirent64* record = record_at_hand(directory);
    if (record == nullptr)
        return nullptr;
    Slot* slot = new_slot();
    if (slot == nullptr)
        return nullptr;
    directory->next += record->d_reclen;
    directory->delivered = record->d_off;
    const std::size_t name_length = std::strlen(record->d_name);
    std::memcpy(slot->entry, record->d_name, name_length + 1);
    slot->directory = directory;
    slot->next = nullptr;
    slot->next_pending = nullptr;
    slot->type = type_of(record->d_type);
    plan_lookup(slot, directory, name_length);
    if (directory->last_ahead != nullptr)
        directory->last_ahead->next = slot;
    else
        directory->first_ahead = slot;
    directory->last_ahead = slot;
    if (directory->first_unhanded == nullptr)
        directory->first_unhanded = slot;
    if (slot->planned && slot->type != EntryType::regular) {
        if (directory->last_pending != nullptr)
            directory->last_pending->next_pending = slot;
        else
            directory->first_pending = slot;
        directory->last_pending = slot;
    }
    return slot;
}

// Whether the slot's entry is done scanning below: nothing more of the
// directory it opened ahead can go ahead.
bool read_through(const NativeDirectory* directory)
{
    return directory->at_end && directory->next == directory->end && directory->reading == nullptr
        && directory->first_unhanded == nullptr && directory->first_pending == nullptr;
}

enum class Below {
    finished,  // nothing below the entry goes ahead, or will
    waiting,   // something is on its way
    blocked,   // no more directories may be opened ahead now
    full,      // as much is in flight as is wanted
};

bool go_ahead_in(NativeDirectory* directory);

NativeDirectory* open_ahead(Slot* slot)
{
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr)
        return nullptr;
    const NativeDirectory* above = slot->directory;
    const std::size_t length = above->name_offset + std::strlen(slot->entry);
    *directory = {.place = {slot->fd, slot->through_link, false, EntryType::unknown, nullptr},
        .resume_at = -1,
        .owner = slot,
        .path_length = length,
        .name_offset = length + 1};
    slot->fd = -1;
    ++ahead_directories;
    return directory;
}

// Takes the walk ahead one step further below a directory entry scanned
// ahead.
Below go_below(Slot* slot)
{
    if (!done(&slot->job))
        return Below::waiting;
    if (slot->below == nullptr) {
        if (slot->opened != Slot::Opened::directory || slot->fd < 0 || may_loop(slot))
            return Below::finished;
        if (ahead_directories >= MOST_AHEAD_DIRECTORIES)
            return Below::blocked;
        slot->below = open_ahead(slot);
        if (slot->below == nullptr)
            return Below::finished;
    }
    if (!go_ahead_in(slot->below))
        return Below::full;
    return read_through(slot->below) ? Below::finished : Below::waiting;
}

// As many jobs again wait in the queue as there are workers: each worker
// finds its next job there when it ends one, and sleeps (to be woken, at a
// cost to the walk) only when the walk ahead has nothing more to give.
bool room_in_flight()
{
    return jobs_in_flight() < 2 * jobs_wanted();
}

// Hands in the work ahead in the directory, in the walk's order: below the
// directories scanned already, then the entries scanned but not handed in,
// then new ones. False once no more may be handed in.
bool go_ahead_in(NativeDirectory* directory)
{
    Slot* previous = nullptr;
    for (Slot* slot = directory->first_pending; slot != nullptr;) {
        Slot* following = slot->next_pending;
        switch (go_below(slot)) {
        case Below::finished:
            if (previous != nullptr)
                previous->next_pending = following;
            else
                directory->first_pending = following;
            if (directory->last_pending == slot)
                directory->last_pending = previous;
            slot = following;
            continue;
        case Below::full:
            return false;
        case Below::blocked:
            following = nullptr;
            break;
        case Below::waiting:
            break;
        }
        previous = slot;
        slot = following;
    }
    for (;;) {
        while (Slot* slot = directory->first_unhanded) {
            if (!room_in_flight())
                return false;
            if (slot->planned)
                submit(&slot->job, slot->type == EntryType::directory);
            directory->first_unhanded = slot->next;
        }
        if (scan(directory) == nullptr)
            return true;
    }
}

// Once the walk has delivered the slot: it is no longer ahead.
void take_first(NativeDirectory* directory, Slot* slot)
{
    directory->first_ahead = slot->next;
    if (directory->first_ahead == nullptr)
        directory->last_ahead = nullptr;
    if (directory->first_unhanded == slot)
        directory->first_unhanded = slot->next;
    if (directory->first_pending == slot) {
        directory->first_pending = slot->next_pending;
        if (directory->first_pending == nullptr)
            directory->last_pending = nullptr;
    }
}

NativeDirectory* adopt(const char* path, NativeDirectory* directory)
{
    const std::size_t length = std::strlen(path);
    directory->path = path;
    directory->path_length = length;
    directory->name_offset = name_offset(path, length);
    directory->enclosing = innermost;
    innermost = directory;
    return directory;
}

}  // namespace

void top_up()
{
    if (!going_ahead() || innermost == nullptr || slots_in_pool() == 0 || !room_in_flight())
        return;
    // Workers as many as are wanted in flight, once: where the system
    // starts fewer, those are all there are.
    static unsigned workers_asked = 0;
    if (workers_asked < jobs_wanted()) {
        workers_asked = jobs_wanted();
        add_workers(workers_asked);
    }
    NativeDirectory* directory = innermost;
    for (unsigned level = 0; directory != nullptr && level < LEVELS_AHEAD; ++level) {
        if (!go_ahead_in(directory))
            break;
        directory = directory->enclosing;
    }
    hand_over();
}

NativeDirectory* native_open(const char* path, Identity* identity)
{
    // An entry whose directory the walk ahead opened: taken as it is, with
    // whatever was read and scanned of it.
    if (within_limit(path)) {
        const Lookup lookup = look_up(path);
        if (Slot* slot = listed_ahead(lookup)) {
            if (slot->open_error != 0) {
                errno = slot->open_error;
                return nullptr;
            }
            found(lookup);
            *identity = slot->identity;
            NativeDirectory* directory = slot->below;
            if (directory == nullptr)
                directory = open_ahead(slot);
            if (directory == nullptr)
                return nullptr;
            slot->below = nullptr;
            directory->owner = nullptr;
            --ahead_directories;
            return adopt(path, directory);
        }
    }
    Place place;
    if (!open_directory(path, identity, &place))
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr) {
        close(place.fd);
        return nullptr;
    }
    *directory = {.place = place, .resume_at = -1};
    return adopt(path, directory);
}

Place* place_of(NativeDirectory* directory)
{
    return &directory->place;
}

const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    // The entry delivered last is done with.
    if (Slot* last = directory->place.last_slot) {
        directory->place.last_slot = nullptr;
        release_slot(last);
    }
    directory->delivered_from_next = false;
    // Entries scanned ahead come before the records still to scan; either
    // may come in while records are waited for.
    for (;;) {
        if (Slot* slot = directory->first_ahead) {
            take_first(directory, slot);
            directory->place.last_slot = slot;
            directory->place.last_type = slot->type;
            *hidden = false;
            top_up();
            return slot->entry;
        }
        if (directory->next != directory->end) {
            const struct dirent64* record = record_at(directory->next);
            if (!passes_taken(directory, record))
                break;
            directory->next += record->d_reclen;
            directory->delivered = record->d_off;
            continue;
        }
        records_used(directory);
        if (!more_records(directory)) {
            if (directory->failure != nullptr)
                *failure = directory->failure;
            return nullptr;
        }
    }
    const struct dirent64* record = record_at(directory->next);
    directory->next += record->d_reclen;
    directory->delivered = record->d_off;
    directory->delivered_from_next = true;
    directory->place.last_type = type_of(record->d_type);
    *hidden = hidden_name(record->d_name);
    top_up();
    return record->d_name;
}

void native_close(NativeDirectory* directory)
{
    // Out of the walk ahead's sight first: what is released below may wait
    // for a job, and the walk ahead goes on meanwhile.
    if (directory->owner != nullptr)
        --ahead_directories;
    else if (innermost == directory)
        innermost = directory->enclosing;
    Slot* last = directory->place.last_slot;
    Slot* ahead = directory->first_ahead;
    directory->place.last_slot = nullptr;
    directory->first_ahead = nullptr;
    directory->first_unhanded = nullptr;
    directory->first_pending = nullptr;
    if (last != nullptr)
        release_slot(last);
    while (ahead != nullptr) {
        Slot* following = ahead->next;
        release_slot(ahead);
        ahead = following;
    }
    if (Records* records = directory->reading) {
        if (!withdraw(&records->job))
            complete(&records->job, top_up);
        free_buffer(records);
    }
    records_used(directory);
    if (buffer_owner == directory)
        buffer_owner = nullptr;
    close(directory->place.fd);
    std::free(directory->taken);
    std::free(directory);
}

namespace {

// Takes a slot scanned ahead out of the directory's lists; `previous` is
// the one scanned before it, if any.
void unlink_slot(NativeDirectory* directory, Slot* previous, Slot* slot)
{
    if (previous != nullptr)
        previous->next = slot->next;
    else
        directory->first_ahead = slot->next;
    if (directory->last_ahead == slot)
        directory->last_ahead = previous;
    if (directory->first_unhanded == slot)
        directory->first_unhanded = slot->next;
    Slot* pending_before = nullptr;
    for (Slot* waiting = directory->first_pending; waiting != nullptr;
         waiting = waiting->next_pending) {
        if (waiting != slot) {
            pending_before = waiting;
            continue;
        }
        if (pending_before != nullptr)
            pending_before->next_pending = slot->next_pending;
        else
            directory->first_pending = slot->next_pending;
        if (directory->last_pending == slot)
            directory->last_pending = pending_before;
        break;
    }
}

// Notes a record as taken out; false when there is no room to.
bool note_taken(NativeDirectory* directory, const struct dirent64* record)
{
    if (directory->taken_count == directory->taken_room) {
        const unsigned room = directory->taken_room == 0 ? 4 : 2 * directory->taken_room;
        auto* more
            = static_cast<TakenRecord*>(std::realloc(directory->taken, room * sizeof(TakenRecord)));
        if (more == nullptr)
            return false;
        directory->taken = more;
        directory->taken_room = room;
    }
    directory->taken[directory->taken_count++] = {record->d_ino, record->d_off};
    return true;
}

}  // namespace

bool native_take_directory(
    NativeDirectory* directory, unsigned within, unsigned from, char* name, unsigned* before)
{
    // The slots first, as they are delivered first: a directory whose job
    // has not started, or is done, with nothing of it read, is let go of:
    // taken back from the queue, or what its job opened closed again.
    unsigned seen = 0;
    Slot* previous = nullptr;
    for (Slot* slot = directory->first_ahead; slot != nullptr && seen < within; slot = slot->next) {
        if (seen >= from && slot->type == EntryType::directory && slot->planned
            && slot->below == nullptr && (withdraw(&slot->job) || done(&slot->job))) {
            unlink_slot(directory, previous, slot);
            std::memcpy(name, slot->entry, std::strlen(slot->entry) + 1);
            release_slot(slot);
            *before = seen;
            return true;
        }
        previous = slot;
        ++seen;
    }
    // Then the records not scanned yet.
    for (const char* at = directory->next; at < directory->end && seen < within;
         at += record_at(at)->d_reclen) {
        const struct dirent64* record = record_at(at);
        if (hidden_name(record->d_name) || was_taken(directory, record))
            continue;
        if (seen >= from && record->d_type == DT_DIR) {
            if (!note_taken(directory, record))
                return false;
            std::memcpy(name, record->d_name, std::strlen(record->d_name) + 1);
            *before = seen;
            return true;
        }
        ++seen;
    }
    return false;
}

}  // namespace host
