// SPDX-License-Identifier: MIT
// Sharing the walk: work stealing over point-to-point messages, every MPI
// call made by the walking thread.
//
// A rank with nothing to walk asks another, picked at random, for work.
// A rank that is walking answers at its next readdir, and while its walk
// waits for calls made ahead of it (a slow probe or open), once 200 µs have
// passed since it last looked. Where it holds two or more units handed to
// it and not begun, it sends the later half of them, but none its walk
// ahead has begun (posix_host.h's expect_handed: the walk ahead goes on
// into the units queued here, so as not to run dry at the end of each, and
// what it began would be made twice). Otherwise, up to 8
// times, out of the outermost of its listings that has one among its next
// entries, it takes a directory none of whose entries it has taken on
// (sharing.h), and sends them all in one answer, each a unit of its own,
// with what it knows of it: whether it was reached through a symbolic link,
// and the identities of the directories being listed above it with the
// lengths of their paths, so that the loop check of the rank that walks it
// sees them too. Or it says it has nothing. Nothing is asked while rank 0
// is behind with the writing, or while this rank holds as much as it may.
//
// The handed directory is walked as an argument: the walker's main, given
// its path. That gives the outcomes of the serial walk. Where the way to
// it passes through no symbolic link, its status and its opening are
// lookups of its name in the directory it was taken from, which the host
// holds open for it (posix_host.h's hold_handed_parent), as the serial walk
// had it open; so are those of its siblings handed here after it, at no
// further call: on a network file system that checks every part of a path
// with its server, a whole path would cost a request a level. Otherwise
// they are lookups of the whole path, which passes through a symbolic link
// exactly where the serial walk's way did, so every link on the way counts
// towards the system's limit of links as it did. Every directory on the
// way, from the argument down, was opened by the serial walk (so each can
// be searched); whether the entries below are looked up by name or by
// their whole paths is what the giver knew, so no part of the path is
// looked at for it. Its path is the serial walk's path for it, so the
// limit on a path's length applies to it and below it alike.
//
// Another machine names the same directories with other device numbers
// (each client of a network file system numbers its mounts its own way),
// while the inode numbers are the file system's. So the taker puts the
// identities handed to it into its own numbers: for each device among them,
// one status query of the path of the outermost directory on it, which
// must be the directory of that inode, and the directory it was taken from
// opened, which must be likewise; a directory established so for an
// earlier unit is not asked for again, as the serial walk kept it open
// meanwhile, and the directory a later unit was taken from is opened
// relative to the one held when it lies below it with no link on the way,
// so that a chain handed down from rank to rank costs a rank each level
// once, not the whole way at every hand-over. The loop check then gives
// the serial walk's outcome wherever the same tree is seen at the same
// paths. Where such a directory
// is no longer there, or is another, the tree changed during the walk: said
// on standard error, the report called incomplete, and the directory
// walked as its path now names it, without the identities that could not
// be put into this rank's numbers.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "mpi/mpi_layer.h"
#include "posix/posix_host.h"
#include "shared/clock.h"
#include "shared/output.h"
#include "shared/progress.h"
#include "shared/sharing.h"

namespace tuskel_mpi {

namespace {

// How far ahead in a listing a directory may be taken from.
constexpr unsigned WITHIN = 1024;
// The most directories an answer hands over, each a unit of its own: a
// rank that asks gets enough to keep it walking for a while.
constexpr unsigned SHARE = 8;
// An idle rank asks again after this long, doubled each time it gets
// nothing, up to the most.
constexpr std::uint64_t FIRST_PAUSE_MICROS = 20;
constexpr std::uint64_t MOST_PAUSE_MICROS = 2000;

std::uint64_t last_poll = 0;
std::uint64_t handed = 0;  // units handed away from here
std::uint64_t walked = 0;  // units walked here, the root among them
std::uint64_t asked = 0;   // times this rank asked for work
// Time spent with nothing to walk, between the start and the stop.
std::uint64_t idle_micros = 0;
// The units handed away while the walk here waited for its calls made
// ahead, and whether the poll now is in such a wait.
std::uint64_t handed_waiting = 0;
bool polled_waiting = false;
bool stopped = false;
bool asking = false;
bool refused = false;  // the rank asked had nothing
// Units handed here and not yet begun, in the walk's order: each in the
// form of a WORK message, in storage of its own.
struct Queued {
    char* unit;
    std::size_t size;
    Queued* next;
};
Queued* queue = nullptr;
Queued* queue_end = nullptr;
std::size_t queued = 0;
std::uint64_t random_state = 0;

bool walking = false;  // a unit, here and now

char* received = nullptr;  // a message just taken
std::size_t received_room = 0;

// A WORK message holds one or more units, one after another, in the walk's
// order. The form of a unit: its number, two counts (of the
// path's bytes and of identities), whether it was reached through a link
// (1) or not (0), then the path, the identities (two numbers of 8 bytes
// each) and the lengths of their paths (4 bytes each), all in the host's
// own byte order.
struct WorkHeader {
    Unit unit;
    std::uint32_t path_length;
    std::uint32_t identity_count;
    std::uint32_t through_link;
};

// The bytes of the unit at `at` in a WORK message.
std::size_t unit_size(const char* at)
{
    WorkHeader header{};
    std::memcpy(&header, at, sizeof header);
    return sizeof header + header.path_length
        + header.identity_count * (sizeof(host::Identity) + sizeof(std::uint32_t));
}

// Sends a message of work, freed once it has gone.
void send_work(int to, char* message, std::size_t size)
{
    post_owned(to, WORK, message, size);
}

// Tells the host which directories handed here the walk takes up from now
// on, in order: `first` (the one it begins now), if any, then those queued,
// up to the first reached through a link, so that its walk ahead may take
// them up before the walk gets there.
void expect_units(const char* first)
{
    constexpr std::size_t MOST = 8;
    const char* paths[MOST];
    std::size_t lengths[MOST];
    std::size_t count = 0;
    if (first != nullptr) {
        paths[count] = first;
        lengths[count++] = std::strlen(first);
    }
    for (const Queued* item = queue; item != nullptr && count < MOST; item = item->next) {
        WorkHeader header{};
        std::memcpy(&header, item->unit, sizeof header);
        if (header.through_link != 0)
            break;
        paths[count] = item->unit + sizeof header;
        lengths[count++] = header.path_length;
    }
    host::expect_handed(paths, lengths, count);
}

// Sends to `to` the later half of the units queued here, which wait as
// long here as there, but none that the walk ahead here has begun; false
// when none is left to send.
bool give_queued(int to)
{
    const std::size_t begun = host::handed_gone_ahead();
    const std::size_t keep = std::max((queued + 1) / 2, begun);
    if (queued < 2 || keep >= queued)
        return false;
    Queued* last_kept = queue;
    for (std::size_t kept = 1; kept < keep; ++kept)
        last_kept = last_kept->next;
    std::size_t size = 0;
    for (const Queued* item = last_kept->next; item != nullptr; item = item->next)
        size += item->size;
    auto* message = static_cast<char*>(std::malloc(size));
    if (message == nullptr)
        out_of_storage();
    char* at = message;
    for (Queued* item = last_kept->next; item != nullptr;) {
        std::memcpy(at, item->unit, item->size);
        at += item->size;
        Queued* gone = item;
        item = item->next;
        std::free(gone->unit);
        std::free(gone);
        --queued;
    }
    last_kept->next = nullptr;
    queue_end = last_kept;
    expect_units(nullptr);
    send_work(to, message, size);
    return true;
}

// Takes up to SHARE directories out of the walk here and sends them to
// `to`, each as a unit; false when there is none to give.
bool give(int to)
{
    if (give_queued(to))
        return true;
    char* message = nullptr;
    std::size_t size = 0;
    for (unsigned count = 0; count < SHARE; ++count) {
        const Unit unit = (handed + 1) * static_cast<Unit>(ranks) + static_cast<Unit>(rank);
        host::sharing::Taken taken{};
        if (!host::sharing::give_away(WITHIN, unit, &taken))
            break;
        ++handed;
        if (polled_waiting)
            ++handed_waiting;
        const WorkHeader header = {unit, static_cast<std::uint32_t>(std::strlen(taken.path)),
            static_cast<std::uint32_t>(taken.identity_count), taken.through_link ? 1U : 0U};
        const std::size_t identities_size = taken.identity_count * sizeof(host::Identity);
        const std::size_t lengths_size = taken.identity_count * sizeof(std::uint32_t);
        const std::size_t grown
            = size + sizeof header + header.path_length + identities_size + lengths_size;
        auto* room = static_cast<char*>(std::realloc(message, grown));
        if (room == nullptr)
            out_of_storage();
        message = room;
        char* at = message + size;
        std::memcpy(at, &header, sizeof header);
        at += sizeof header;
        std::memcpy(at, taken.path, header.path_length);
        at += header.path_length;
        std::memcpy(at, taken.identities, identities_size);
        at += identities_size;
        std::memcpy(at, taken.lengths, lengths_size);
        size = grown;
        std::free(taken.path);
        std::free(taken.identities);
        std::free(taken.lengths);
    }
    if (message == nullptr)
        return false;
    send_work(to, message, size);
    return true;
}

// Queues the units of a WORK message.
void take_units(const char* message, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        const std::size_t bytes = unit_size(message + at);
        auto* item = static_cast<Queued*>(std::malloc(sizeof(Queued)));
        auto* unit = static_cast<char*>(std::malloc(bytes));
        if (item == nullptr || unit == nullptr)
            out_of_storage();
        std::memcpy(unit, message + at, bytes);
        *item = {unit, bytes, nullptr};
        if (queue_end != nullptr)
            queue_end->next = item;
        else
            queue = item;
        queue_end = item;
        ++queued;
        at += bytes;
    }
}

void answer(int to)
{
    if (walking && give(to))
        return;
    post(to, WORK, nullptr, 0);
}

// A hole passed: the output of the unit handed away goes here.
void passed(std::uint64_t unit)
{
    add_record(HOLE, &unit, sizeof unit);
}

// Directories above the units handed here whose identities here were
// established for an earlier unit, each by its path and inode: the walk
// that listed them had them open meanwhile, so they are asked for no more.
// The last few.
struct Known {
    char* path;
    std::uint64_t file;
    host::Identity own;
};
constexpr std::size_t KNOWN = 4;
Known known[KNOWN] = {};
std::size_t known_next = 0;

bool known_here(const char* path, std::uint32_t length, std::uint64_t file, host::Identity* own)
{
    const Known* found = std::find_if(std::begin(known), std::end(known), [&](const Known& one) {
        return one.path != nullptr && one.file == file && std::strlen(one.path) == length
            && std::memcmp(one.path, path, length) == 0;
    });
    if (found == std::end(known))
        return false;
    *own = found->own;
    return true;
}

void note_known(const char* part, std::uint64_t file, const host::Identity& own)
{
    Known& directory = known[known_next];
    known_next = (known_next + 1) % KNOWN;
    std::free(directory.path);
    directory = {strdup(part), file, own};
}

bool said_changed(const char* path, const char* part)
{
    std::fprintf(stderr, "Error walking %s: %s changed during the walk\n", path, part);
    host::mark_incomplete();
    return false;
}

// Whether the directory at the first `length` bytes of `path` (in `part`)
// is here the one of the inode `file`, and then its identity here; said
// when not. A status query, unless an earlier unit established it.
bool outer_here(
    const char* path, std::uint32_t length, std::uint64_t file, char* part, host::Identity* own)
{
    if (known_here(path, length, file, own))
        return true;
    std::memcpy(part, path, length);
    part[length] = '\0';
    if (!host::identify_directory(part, own) || own->file != file)
        return said_changed(path, part);
    note_known(part, file, *own);
    return true;
}

// The same of the directory the unit was taken from, on the device
// `volume` unless that is UINT64_MAX: held open by the host, so that the
// unit is looked up in it by its name, as the walk that listed it did, and
// its siblings handed after it too, at no further call.
bool parent_here(const char* path, std::uint32_t length, bool through_link, std::uint64_t volume,
    std::uint64_t file, char* part, host::Identity* own)
{
    std::memcpy(part, path, length);
    part[length] = '\0';
    // A directory that cannot be opened may still be one: then it is
    // asked after, and the unit looked up by its path.
    const bool found = host::hold_handed_parent(path, length, through_link, own)
        || host::identify_directory(part, own);
    if (found && own->file == file && (volume == UINT64_MAX || own->volume == volume))
        return true;
    host::let_go_of_handed_parent();
    return said_changed(path, part);
}

// Puts the identities handed with the unit at `path` into this rank's own
// numbers: a status query for each device among them, and the directory it
// was taken from opened (outer_here, parent_here). Where one fails, it is
// said, and the identities of that device, or that directory's, are left
// out.
void in_own_numbers(const char* path, bool through_link, host::Identity* identities,
    std::uint32_t* lengths, std::size_t* count)
{
    // The giver's devices and what they are here; and the parts of a path.
    auto* giver = static_cast<std::uint64_t*>(std::malloc(*count * sizeof(std::uint64_t) + 1));
    auto* here = static_cast<std::uint64_t*>(std::malloc(*count * sizeof(std::uint64_t) + 1));
    auto* part = static_cast<char*>(std::malloc(std::strlen(path) + 1));
    if (giver == nullptr || here == nullptr || part == nullptr)
        out_of_storage();
    std::size_t devices = 0;
    std::size_t kept = 0;
    bool parent_held = false;
    for (std::size_t i = 0; i < *count; ++i) {
        const bool parent = i + 1 == *count;
        std::size_t device = 0;
        while (device < devices && giver[device] != identities[i].volume)
            ++device;
        bool checked = false;
        if (device == devices) {
            host::Identity own{};
            checked = parent ? parent_here(path, lengths[i], through_link, UINT64_MAX,
                          identities[i].file, part, &own)
                             : outer_here(path, lengths[i], identities[i].file, part, &own);
            parent_held = parent && checked;
            giver[devices] = identities[i].volume;
            // A device no directory here has: nothing is compared with it.
            here[devices] = checked ? own.volume : UINT64_MAX;
            ++devices;
        }
        if (here[device] == UINT64_MAX)
            continue;
        // The directory it comes from too: one replaced between there and
        // the outermost leaves it another, or gone.
        if (parent && !checked) {
            host::Identity own{};
            if (!parent_here(
                    path, lengths[i], through_link, here[device], identities[i].file, part, &own))
                continue;
            parent_held = true;
        }
        identities[kept] = {here[device], identities[i].file};
        lengths[kept] = lengths[i];
        ++kept;
    }
    // Without the directory it came from established, the unit is looked up
    // by its path as it now names it.
    if (!parent_held)
        host::let_go_of_handed_parent();
    *count = kept;
    std::free(giver);
    std::free(here);
    std::free(part);
}

// Walks the first unit queued.
void walk_work()
{
    Queued* first = queue;
    queue = first->next;
    if (queue == nullptr)
        queue_end = nullptr;
    --queued;
    char* message = first->unit;
    std::free(first);
    WorkHeader header{};
    std::memcpy(&header, message, sizeof header);
    // The path, with its end, and the rest in storage of their own: a
    // message's bytes need not be aligned.
    auto* path = static_cast<char*>(std::malloc(header.path_length + 1));
    auto* identities = static_cast<host::Identity*>(
        std::malloc((header.identity_count + 1) * sizeof(host::Identity)));
    auto* lengths = static_cast<std::uint32_t*>(
        std::malloc((header.identity_count + 1) * sizeof(std::uint32_t)));
    if (path == nullptr || identities == nullptr || lengths == nullptr)
        out_of_storage();
    const char* at = message + sizeof header;
    std::memcpy(path, at, header.path_length);
    path[header.path_length] = '\0';
    at += header.path_length;
    std::memcpy(identities, at, header.identity_count * sizeof(host::Identity));
    at += header.identity_count * sizeof(host::Identity);
    std::memcpy(lengths, at, header.identity_count * sizeof(std::uint32_t));
    std::free(message);

    begin_unit(header.unit);
    ++walked;
    std::size_t count = header.identity_count;
    in_own_numbers(path, header.through_link != 0, identities, lengths, &count);
    const host::sharing::Handed handed_here
        = {path, header.through_link != 0, identities, lengths, count};
    host::sharing::set_handed(&handed_here);
    expect_units(path);
    char program[] = "tuskel-mpi";
    char* argv[] = {program, path, nullptr};
    walking = true;
    const int status = tuskel_walk(2, argv);
    walking = false;
    end_unit(status != 0);
    host::sharing::set_handed(nullptr);
    std::free(path);
    std::free(identities);
    std::free(lengths);
}

int victim()
{
    // xorshift64: any spread will do.
    random_state ^= random_state << 13;
    random_state ^= random_state >> 7;
    random_state ^= random_state << 17;
    const int other = static_cast<int>(random_state % static_cast<std::uint64_t>(ranks - 1));
    return other >= rank ? other + 1 : other;
}

void nap(std::uint64_t micros)
{
    const timespec pause = {0, static_cast<long>(micros * 1000)};
    nanosleep(&pause, nullptr);
}

// The end of the messages, once stopped: this rank's are all taken, then
// every rank's (a barrier that waits for every rank without blocking any),
// while this rank goes on taking what others still send it. As every
// message is sent in synchronous mode, none is left untaken after that.
void end_messages()
{
    while (reap_posted()) {
        serve();
        nap(FIRST_PAUSE_MICROS);
    }
    MPI_Request every_rank = MPI_REQUEST_NULL;
    MPI_Ibarrier(MPI_COMM_WORLD, &every_rank);
    for (;;) {
        int finished = 0;
        MPI_Test(&every_rank, &finished, MPI_STATUS_IGNORE);
        if (finished != 0)
            break;
        serve();
        nap(FIRST_PAUSE_MICROS);
    }
}

}  // namespace

void serve()
{
    reap_posted();
    for (;;) {
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
        if (waiting == 0)
            return;
        int count = 0;
        MPI_Get_count(&status, MPI_BYTE, &count);
        const auto size = static_cast<std::size_t>(count);
        if (size > received_room) {
            auto* room = static_cast<char*>(std::realloc(received, size));
            if (room == nullptr)
                out_of_storage();
            received = room;
            received_room = size;
        }
        MPI_Recv(received, count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
            MPI_STATUS_IGNORE);
        switch (status.MPI_TAG) {
        case ASK:
            // Once the walk is over, the asker stops too, without an answer.
            if (!stopped)
                answer(status.MPI_SOURCE);
            break;
        case WORK:
            asking = false;
            if (size == 0 || stopped) {
                refused = true;
            } else {
                take_units(received, size);
            }
            break;
        case OUTPUT:
            take_output(status.MPI_SOURCE, received, size);
            break;
        case CURSOR: {
            Unit unit = NO_UNIT;
            std::memcpy(&unit, received, sizeof unit);
            cursor_is(unit);
            break;
        }
        case BEHIND:
            behind_is(received[0] != 0);
            break;
        case STOP:
            stopped = true;
            break;
        default:
            break;
        }
    }
}

void poll(bool waiting)
{
    const std::uint64_t now = host::clock_micros();
    if (now - last_poll < host::sharing::POLL_MICROS)
        return;
    last_poll = now;
    polled_waiting = waiting;
    serve();
    polled_waiting = false;
    send_output(false);
    while (must_hold_back()) {
        nap(FIRST_PAUSE_MICROS);
        serve();
        send_output(false);
    }
}

void walk_root(int argc, char* argv[])
{
    host::sharing::passed = passed;
    host::sharing::poll = poll;
    random_state
        = 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(rank) << 32) ^ host::clock_micros();
    if (rank != 0)
        return;
    walking = true;
    begin_unit(ROOT_UNIT);
    ++walked;
    const int status = tuskel_walk(argc, argv);
    walking = false;
    end_unit(status != 0);
}

void idle()
{
    std::uint64_t pause = 0;
    std::uint64_t ask_at = 0;
    std::uint64_t idle_since = host::clock_micros();
    while (!stopped) {
        if (rank == 0 && merge_over()) {
            for (int other = 1; other < ranks; ++other)
                post(other, STOP, nullptr, 0);
            stopped = true;
            break;
        }
        serve();
        send_output(false);
        if (queue != nullptr) {
            idle_micros += host::clock_micros() - idle_since;
            walk_work();
            idle_since = host::clock_micros();
            pause = 0;
            continue;
        }
        const std::uint64_t now = host::clock_micros();
        if (refused) {
            refused = false;
            pause = pause == 0 ? FIRST_PAUSE_MICROS : 2 * pause;
            if (pause > MOST_PAUSE_MICROS)
                pause = MOST_PAUSE_MICROS;
            ask_at = now + pause;
        }
        if (!asking && ranks > 1 && !rank_0_behind() && !must_hold_back() && now >= ask_at) {
            post(victim(), ASK, nullptr, 0);
            asking = true;
            ++asked;
        }
        nap(FIRST_PAUSE_MICROS);
    }
    idle_micros += host::clock_micros() - idle_since;
}

void finish()
{
    send_output(true);
    end_messages();
    // TUSKEL_MPI_COUNTS=1: what each rank did, on its own standard error:
    // how long it had nothing to walk, the most memory it held (the bound's
    // count), and its resident memory once MPI had started and at its most.
    const char* counts = std::getenv("TUSKEL_MPI_COUNTS");
    if (counts != nullptr && std::strcmp(counts, "1") == 0)
        std::fprintf(host::progress::line_output,
            "tuskel-mpi: rank %d walked %llu units, handed %llu away, %llu of them while its walk "
            "waited, asked %llu times, idle %.3f s, held %llu bytes at most, resident %llu KiB at "
            "start and %llu KiB at most\n",
            rank, static_cast<unsigned long long>(walked), static_cast<unsigned long long>(handed),
            static_cast<unsigned long long>(handed_waiting), static_cast<unsigned long long>(asked),
            static_cast<double>(idle_micros) / 1e6,
            static_cast<unsigned long long>(rank == 0 ? merge_most_held() : output_most_held()),
            static_cast<unsigned long long>(resident_at_start),
            static_cast<unsigned long long>(status_kib("VmHWM")));
}

void wait_for_the_end()
{
    walking = false;
    send_output(true);
    for (;;) {
        serve();
        nap(FIRST_PAUSE_MICROS);
    }
}

}  // namespace tuskel_mpi
