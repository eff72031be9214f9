// SPDX-License-Identifier: MIT
// tuskel-mpi: one walk shared by the processes (ranks) of an MPI job, with
// the report of the serial walk. What the parts of the MPI layer tell each
// other.
//
// Every rank runs the walker itself (src/tuskel.cpp, its main renamed
// tuskel_walk by the build): rank 0 on the command line's paths, and any
// rank on a directory that another rank took out of its listings and
// handed to it (a unit). A unit's output (standard output and standard
// error, in order, with a mark for each unit handed away from it at the
// place where the walker passed it) goes to rank 0, which writes the units'
// output in the serial walk's order: a unit's own, and at each mark the
// output of the unit handed away there, to its end.
#ifndef TUSKEL_MPI_LAYER_H
#define TUSKEL_MPI_LAYER_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <malloc.h>

// The walker's main.
int tuskel_walk(int argc, char* argv[]);

namespace tuskel_mpi {

// A unit: the walk of the command line (the root) or of one directory
// handed away, named by the rank that handed it away and a count of its own.
using Unit = std::uint64_t;
constexpr Unit ROOT_UNIT = 0;
constexpr Unit NO_UNIT = UINT64_MAX;

extern int rank;
extern int ranks;
// Rank 0's exit status once its report is whole (written, to its end);
// -1 before.
extern volatile std::sig_atomic_t report_status;

// Message tags, all on MPI_COMM_WORLD.
enum Tag : int {
    ASK = 1,  // a rank with nothing to walk asks another for a unit
    WORK,     // the answer: a unit (work.cpp's form), or nothing
    OUTPUT,   // to rank 0: a unit's number, then the next bytes of its output
    CURSOR,   // from rank 0: the unit whose output it writes now, if this rank's
    BEHIND,   // from rank 0: one byte, whether it holds more than it should
    STOP,     // from rank 0: the walk is over
};

// The records of a unit's output: a kind, a length of 4 bytes (little end
// first), and that many bytes.
enum Record : unsigned char {
    OUT = 1,  // bytes for standard output
    ERR,      // bytes for standard error
    HOLE,     // the unit (8 bytes) handed away from here goes here
    DONE,     // the unit's end; one byte, 1 once anything this rank walked was incomplete
    FATAL,    // the run ends here, with status 255
};
constexpr std::size_t RECORD_HEADER = 5;

// What is held is counted as the memory it takes: each block as malloc
// has it, with malloc's own word before it.
inline std::size_t block_memory(void* block)
{
    return block != nullptr ? malloc_usable_size(block) + sizeof(std::size_t) : 0;
}

// The memory any rank but rank 0 holds at most (output not sent yet, its
// units, messages on their way) before it stops walking until its output
// can go and has gone; the output of the unit rank 0 writes now can always
// go, and may take as much again.
constexpr std::size_t MOST_HELD_BACK = std::size_t{1} << 20;
// The memory rank 0 holds (output it cannot write yet, its units, messages
// on their way) before it says it is behind.
constexpr std::size_t MOST_HELD = std::size_t{8} << 20;
// The largest message of output, and how many a rank has in flight.
constexpr std::size_t CHUNK = std::size_t{64} << 10;
constexpr int CHUNKS_IN_FLIGHT = 4;

// The room for a buffer of output that must hold `needed` bytes: twice as
// much while small, then a chunk more at a time, so that what is held
// follows what is needed.
inline std::size_t room_for(std::size_t room, std::size_t needed)
{
    if (room == 0)
        room = 256;
    while (room < needed)
        room = room < 4 * CHUNK ? 2 * room : room + CHUNK;
    return room;
}

// An allocation of the MPI layer failed: said, and the job ends.
[[noreturn]] void out_of_storage();

// post.cpp: the messages other than output, each sent without waiting.

// Sends a copy of `data` to `to`.
void post(int to, Tag tag, const void* data, std::size_t size);
// Sends `message` (from malloc, or null when size is 0), freed once taken.
void post_owned(int to, Tag tag, char* message, std::size_t size);
// Lets go of the messages taken; whether any is still on its way.
bool reap_posted();
// The memory the messages on their way hold.
std::size_t posted_held();

// output.cpp: every rank's units' output.

// Replaces stdout and stderr by streams into the current unit's output;
// keeps the rank's own standard error, for the progress line.
void replace_streams();
// Output goes to this unit from now on; rank 0 is told of it.
void begin_unit(Unit unit);
Unit current_unit();
// Appends a record to the current unit's output.
void add_record(Record kind, const void* data, std::size_t size);
// Ends the current unit with its DONE record.
void end_unit(bool incomplete);
// Sends what may be sent now; with `everything`, whatever rank 0 said, and
// waits until all of it has gone.
void send_output(bool everything);
// What rank 0 says.
void cursor_is(Unit unit);
void behind_is(bool rank_0_is_behind);
bool rank_0_behind();
// Whether the walk here waits for rank 0 to catch up, or for its output
// to go.
bool must_hold_back();
// On a rank but rank 0, the most memory held at once so far
// (MOST_HELD_BACK's count).
std::size_t output_most_held();

// merge.cpp: rank 0 only.

// The output of the root unit, which rank 0 walks first.
void start_merge();
// A unit's next bytes, from a message of `from` (the unit's number first)
// or from rank 0's own walk.
void take_output(int from, const char* message, std::size_t size);
void take_own_output(Unit unit, const char* bytes, std::size_t size);
// Whether every unit has been written, to its end.
bool merge_over();
// Whether rank 0's own walk waits for the writing to catch up.
bool merge_behind();
// The most memory held at once so far (MOST_HELD's count).
std::size_t merge_most_held();
// The report goes to the file of that name (-o), which is standard output.
void name_output(const char* name);
// The last partial lines, and the word on lost output; the exit status.
int end_merge();

// work.cpp: handing units out and taking them.

// At every readdir, and now and then while the walk waits for its calls
// made ahead (`waiting`): answers other ranks, at most every
// sharing.h's POLL_MICROS, and holds the walk while rank 0 is behind.
void poll(bool waiting);
// Sets the listing's hooks; on rank 0, walks the command line's paths.
void walk_root(int argc, char* argv[]);
// Asks for work and walks it, answering meanwhile, until the walk is over.
void idle();
// Once it is over: waits until every rank's messages have been taken, and
// says the counts asked for.
void finish();
// Answers every message waiting now.
void serve();

// start.cpp
// The progress signals and the rest of the host's start, once.
void start_host_once();
// A figure of /proc/self/status in KiB (VmRSS, VmHWM), 0 where there is
// none.
std::uint64_t status_kib(const char* field);
// This process's resident memory once MPI has started, in KiB.
extern std::uint64_t resident_at_start;
// For the failed check: sends everything and waits for the end of the job.
[[noreturn]] void wait_for_the_end();

}  // namespace tuskel_mpi

#endif
