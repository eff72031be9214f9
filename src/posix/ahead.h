// SPDX-License-Identifier: MIT
// The walk ahead on POSIX hosts: the calls the walk will make for an entry
// it has yet to reach, made first by a worker, with the same arguments and
// in the same order, so that when the walk makes them they are answered
// from what was found. Which entries go ahead, and when, is the reading of
// directories' business (directory_getdents.cpp); what the calls are and
// how the walk's own calls use them is here.
#ifndef TUSKEL_POSIX_AHEAD_H
#define TUSKEL_POSIX_AHEAD_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "posix_host.h"
#include "shared/work_queue.h"

namespace host {

struct NativeDirectory;

// The read each probe makes: where and how much.
struct Probe {
    off_t offset;
    std::size_t size;
};

// From the stream: the read the walk's last probe made, {0, 0} before any.
Probe probe_made();

// The most bytes a probe's read may ask for and still be made ahead.
constexpr std::size_t MOST_READ_AHEAD = 16;

// One entry of a directory, scanned ahead of the walk.
struct Slot {
    Job job{};
    NativeDirectory* directory{};  // the directory that listed it
    Slot* next{};                  // the next entry of that directory scanned ahead
    Slot* next_pending{};  // for a directory: the next one with work below still to go ahead
    EntryType type{};      // what the listing said

    // The lookup the walk will make, and what the job is to do.
    int at{};                // a directory's descriptor, or AT_FDCWD
    const char* name{};      // relative to `at`: this->entry, or full_path
    char* full_path{};       // the walk's path, when it is looked up in full; owned
    bool planned{};          // there are calls to make ahead: it is no FIFO, device or socket
    bool query{};            // a status query comes first, as the walk will make one; see below
    Probe read{};            // the read to make once a file is open; size 0 for none
    std::uint64_t volume{};  // that of the directory that listed it
    Place* parent{};         // and its place
    // For a directory whose parent the walk may not yet know to be
    // searchable: the query is made only where no lookup in the parent
    // made ahead has succeeded by the time the job runs. Once one has, the
    // walk most likely knows too and asks nothing; where it does not, it
    // makes the query itself, after the open made ahead (the one call not
    // in the walk's order, and its answer is the walk's own).
    bool query_unless_searched{};

    // What the job found.
    int query_error{};    // 0 when the query succeeded
    bool is_directory{};  // what the query said
    enum class Opened { nothing, file, directory };
    Opened opened{};
    int open_error{};  // 0 when the open succeeded
    int fd{};          // what it opened, until the walk takes it; else -1
    ReadResult read_result{};
    bool read_must_succeed{};  // the failed read was of a file with bytes to give
    bool read_left{};          // its bytes were not in memory: begun, the read is left to the walk
    std::uint64_t read_begun{};  // when, on clock_micros, if it was
    unsigned char bytes[MOST_READ_AHEAD]{};
    Identity identity{};  // of a directory opened
    bool through_link{};  // the directory was reached through a link

    std::uint32_t waited{};  // microseconds the walk waited for the job
    bool taken{};            // out of the pool

    // For a directory whose own entries go ahead too: their reading.
    NativeDirectory* below{};

    char entry[NAME_MAX + 1]{};
};

// From the reading of directories: hands in more work ahead of the walk,
// as much as is wanted, in the order the walk will want it. Called whenever
// the walk moves on, and while it waits.
void top_up();

// A slot from the pool, all but its entry's name and lookup unset; null
// when every one is in use.
Slot* new_slot();

// Whether a call failed for want of something that may be had a moment
// later (descriptors, memory): the walk then makes it again itself.
bool passing_failure(int error);

// Fills in what the walk will ask of the entry, once slot->type, ->at,
// ->name and ->entry are set, listed in `parent`: slot->planned says
// whether there is anything to do ahead.
void plan_calls(Slot* slot, Place* parent);

// Waits for the slot's calls, or makes them in place if no worker has
// started them yet.
void complete_slot(Slot* slot);

// The slot of the entry `lookup` names, with its status queried ahead and
// the answer not a passing failure; null when the walk is to ask itself.
Slot* queried_ahead(const Lookup& lookup);

// The same for a file opened ahead, and then for a directory.
Slot* opened_ahead(const Lookup& lookup);
Slot* listed_ahead(const Lookup& lookup);

// For the status query of `path`, looked up as `lookup`, where it is the
// directory handed over that the walk takes up now, and the walk ahead
// opened it (expect_handed): `opened` when it was opened, which answers the
// query; `failed` when its opening failed, the query then being the walk's
// next call; `none` when nothing was made ahead for it (the walk then makes
// every call itself).
enum class HandedAhead { none, opened, failed };
HandedAhead handed_queried_ahead(const char* path, const Lookup& lookup);

// Takes over what the slot opened and did not close: a descriptor, or -1
// when the file was read and closed ahead (or was a directory taken).
int take_opened(Slot* slot);

// Opens the slot's file once more, for a read other than the one made
// ahead; a descriptor, or -1 with errno set.
int open_again(const Slot* slot);

// Answers a probe's read from the slot, when the read made ahead is the one
// asked for; false when it must be made now.
bool read_ahead(Slot* slot, off_t offset, std::size_t wanted, void* buffer, ReadResult* result,
    bool* must_succeed);

// Once the walk has made the read the slot left to it (read_left), which
// took read_micros: the job is counted as used, the time from the read's
// beginning to its end as part of it, as a read made by the job would be.
void left_read_made(const Slot* slot, std::uint32_t read_micros);

// Frees what the slot holds, once the walk is done with its entry or will
// never reach it: its job taken back or waited for, what it opened closed,
// the directory below it closed; the slot goes back to the pool.
void release_slot(Slot* slot);

// Lets go of every descriptor the walk ahead holds, wherever its slot
// hangs: among the entries scanned ahead in the walk's directories or in
// the directories opened ahead below them, or the entry a directory
// delivered last. Each slot's job is taken back or waited for, what it
// opened is closed, and the directory opened ahead below it is closed with
// the slots of its own entries. The other slots stay where they are, with
// nothing planned: the walk makes their calls in place when it gets there.
// Records read ahead stay too: reading them holds no descriptor. No slot is
// given out while this goes on; what goes ahead afterwards is the caller's
// business.
void let_go_ahead();

// How many slots the pool has, from the descriptors the walk ahead may
// hold; 0 when too few to go ahead at all.
std::size_t slots_in_pool();

// Measures the descriptors the walk ahead may hold at once: of those really
// free below the limit on open files, what is left once the deepest walk
// that paths allow has all it needs, so that the walk ahead never takes one
// the walk would need. At start, and again whenever the walk ahead has had
// to let go of its own.
void set_descriptor_room();

// Makes a call of the walk's that takes a descriptor, open(call). Where it
// fails for want of one (EMFILE, or ENFILE: the system's table full) while
// the walk ahead holds any, the walk ahead lets go of all it holds, its
// slots left for the walk to make their calls in place, and the call is made
// again: its outcome is then the serial walk's, however the descriptors
// were counted. A descriptor, or -1 with errno set.
int open_for_walk(int (*open)(const void* call), const void* call);

}  // namespace host

#endif
