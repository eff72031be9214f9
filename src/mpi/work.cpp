// SPDX-License-Identifier: MIT
// Sharing the walk: work stealing over point-to-point messages, every MPI
// call made by the walking thread.
//
// A rank with nothing to walk asks another, picked at random, for work.
// A rank that is walking answers at its next readdir, once 200 µs have
// passed since it last looked: out of the outermost of its listings that
// has one among its next entries, it takes a directory none of whose
// entries it has taken on (sharing.h) and sends it, with its walk position
// and the identities of the directories being listed above it, so that the
// loop check of the rank that walks it sees them too; or it says it has
// nothing. Nothing is asked while rank 0 is behind with the writing, or
// while this rank holds as much as it may.
//
// The handed directory is walked as an argument: the walker's main, given
// its path. That gives the outcomes of the serial walk: its status and its
// opening are lookups of the whole path, where the serial walk looked the
// name up in the directory it had open. Every directory on the way, from
// the argument down, was opened by the serial walk (so each can be
// searched), and the path passes through a symbolic link exactly where the
// serial walk's way did, so the path's own parts decide, as for any
// argument, whether the entries below are looked up by name or by their
// whole paths, and every link on the way counts towards the system's limit
// of links as it did. Its path is the serial walk's path for it, so the
// limit on a path's length applies to it and below it alike.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mpi/mpi_layer.h"
#include "shared/clock.h"
#include "shared/progress.h"
#include "shared/sharing.h"

namespace tuskel_mpi {

namespace {

// How far ahead in a listing a directory may be taken from.
constexpr unsigned WITHIN = 1024;
// How often, at most, a walking rank looks for messages.
constexpr std::uint64_t POLL_MICROS = 200;
// An idle rank asks again after this long, doubled each time it gets
// nothing, up to the most.
constexpr std::uint64_t FIRST_PAUSE_MICROS = 20;
constexpr std::uint64_t MOST_PAUSE_MICROS = 2000;

std::uint64_t last_poll = 0;
std::uint64_t handed = 0;  // units handed away from here
std::uint64_t walked = 0;  // units walked here, the root among them
std::uint64_t asked = 0;   // times this rank asked for work
bool stopped = false;
bool asking = false;
bool refused = false;  // the rank asked had nothing
char* work = nullptr;  // a unit handed here, not yet walked
std::uint64_t random_state = 0;

// The unit being walked here.
struct Walking {
    bool active;
    bool root;  // the command line's, whose listings' paths are argv's
    int argc;
    char** argv;
    std::uint32_t* position;
    std::size_t position_length;
} walking = {};

char* received = nullptr;  // a message just taken
std::size_t received_room = 0;

// The form of a unit in a WORK message: its number, three counts (of the
// path's bytes, of identities and of indices), then the path, the
// identities (two numbers of 8 bytes each) and the indices of its walk
// position (4 bytes each), all in the host's own byte order.
struct WorkHeader {
    Unit unit;
    std::uint32_t path_length;
    std::uint32_t identity_count;
    std::uint32_t position_length;
};

// The argument's index of the root unit's outermost listing.
std::uint32_t argument_of(const char* path)
{
    for (int i = 1; i < walking.argc; ++i)
        if (walking.argv[i] == path)
            return static_cast<std::uint32_t>(i);
    return 0;
}

// Takes a directory out of the walk here and sends it to `to`; false when
// there is none to give.
bool give(int to)
{
    const Unit unit = (handed + 1) * static_cast<Unit>(ranks) + static_cast<Unit>(rank);
    host::sharing::Taken taken{};
    if (!host::sharing::give_away(WITHIN, unit, &taken))
        return false;
    ++handed;
    const std::size_t prefix = walking.root ? 1 : walking.position_length;
    const WorkHeader header = {unit, static_cast<std::uint32_t>(std::strlen(taken.path)),
        static_cast<std::uint32_t>(taken.identity_count),
        static_cast<std::uint32_t>(prefix + taken.index_count)};
    const std::size_t identities_size = taken.identity_count * sizeof(host::Identity);
    const std::size_t size = sizeof header + header.path_length + identities_size
        + header.position_length * sizeof(std::uint32_t);
    auto* message = static_cast<char*>(std::malloc(size));
    if (message == nullptr)
        out_of_storage();
    char* at = message;
    std::memcpy(at, &header, sizeof header);
    at += sizeof header;
    std::memcpy(at, taken.path, header.path_length);
    at += header.path_length;
    std::memcpy(at, taken.identities, identities_size);
    at += identities_size;
    if (walking.root) {
        const std::uint32_t argument = argument_of(taken.outermost_path);
        std::memcpy(at, &argument, sizeof argument);
    } else {
        std::memcpy(at, walking.position, prefix * sizeof(std::uint32_t));
    }
    at += prefix * sizeof(std::uint32_t);
    std::memcpy(at, taken.indices, taken.index_count * sizeof(std::uint32_t));
    std::free(taken.path);
    std::free(taken.identities);
    std::free(taken.indices);
    post_owned(to, WORK, message, size);
    return true;
}

void answer(int to)
{
    if (walking.active && give(to))
        return;
    post(to, WORK, nullptr, 0);
}

// A hole passed: the output of the unit handed away goes here.
void passed(std::uint64_t unit)
{
    add_record(HOLE, &unit, sizeof unit);
}

// Walks the unit in `work`.
void walk_work()
{
    char* message = work;
    work = nullptr;
    WorkHeader header{};
    std::memcpy(&header, message, sizeof header);
    // The path, with its end, and the rest in storage of their own: a
    // message's bytes need not be aligned.
    auto* path = static_cast<char*>(std::malloc(header.path_length + 1));
    auto* identities = static_cast<host::Identity*>(
        std::malloc((header.identity_count + 1) * sizeof(host::Identity)));
    auto* position = static_cast<std::uint32_t*>(
        std::malloc((header.position_length + 1) * sizeof(std::uint32_t)));
    if (path == nullptr || identities == nullptr || position == nullptr)
        out_of_storage();
    const char* at = message + sizeof header;
    std::memcpy(path, at, header.path_length);
    path[header.path_length] = '\0';
    at += header.path_length;
    std::memcpy(identities, at, header.identity_count * sizeof(host::Identity));
    at += header.identity_count * sizeof(host::Identity);
    std::memcpy(position, at, header.position_length * sizeof(std::uint32_t));
    std::free(message);

    host::sharing::set_outer(identities, header.identity_count);
    char program[] = "tuskel-mpi";
    char* argv[] = {program, path, nullptr};
    walking = {true, false, 2, argv, position, header.position_length};
    begin_unit(header.unit);
    ++walked;
    const int status = tuskel_walk(2, argv);
    walking.active = false;
    end_unit(status != 0);
    host::sharing::set_outer(nullptr, 0);
    std::free(path);
    std::free(identities);
    std::free(position);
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
                work = static_cast<char*>(std::malloc(size));
                if (work == nullptr)
                    out_of_storage();
                std::memcpy(work, received, size);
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

void poll()
{
    const std::uint64_t now = host::clock_micros();
    if (now - last_poll < POLL_MICROS)
        return;
    last_poll = now;
    serve();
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
    walking = {true, true, argc, argv, nullptr, 0};
    begin_unit(ROOT_UNIT);
    ++walked;
    const int status = tuskel_walk(argc, argv);
    walking.active = false;
    end_unit(status != 0);
}

void idle()
{
    std::uint64_t pause = 0;
    std::uint64_t ask_at = 0;
    while (!stopped) {
        if (rank == 0 && merge_over()) {
            for (int other = 1; other < ranks; ++other)
                post(other, STOP, nullptr, 0);
            stopped = true;
            break;
        }
        serve();
        send_output(false);
        if (work != nullptr) {
            walk_work();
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
}

void finish()
{
    send_output(true);
    end_messages();
    // TUSKEL_MPI_COUNTS=1: what each rank did, on its own standard error:
    // the most memory it held (the bound's count), and its resident memory
    // once MPI had started and at its most.
    const char* counts = std::getenv("TUSKEL_MPI_COUNTS");
    if (counts != nullptr && std::strcmp(counts, "1") == 0)
        std::fprintf(host::progress::line_output,
            "tuskel-mpi: rank %d walked %llu units, handed %llu away, asked %llu times, held %llu "
            "bytes at most, resident %llu KiB at start and %llu KiB at most\n",
            rank, static_cast<unsigned long long>(walked), static_cast<unsigned long long>(handed),
            static_cast<unsigned long long>(asked),
            static_cast<unsigned long long>(rank == 0 ? merge_most_held() : output_most_held()),
            static_cast<unsigned long long>(resident_at_start),
            static_cast<unsigned long long>(status_kib("VmHWM")));
}

void wait_for_the_end()
{
    walking.active = false;
    send_output(true);
    for (;;) {
        serve();
        nap(FIRST_PAUSE_MICROS);
    }
}

}  // namespace tuskel_mpi
