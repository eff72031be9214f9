// SPDX-License-Identifier: MIT
// The listing's side of a walk shared with other processes, for a program
// that shares one (tuskel-mpi); tuskel itself sets nothing here, and the
// listing then behaves as if this did not exist.
//
// A directory that a listing has listed and the walker has not reached yet
// may be taken out of the listing and given to another walk: the walker
// here never sees it. The listing keeps a hole in its place, and when the
// walker gets there (its next readdir of that listing after the entry
// before the hole, or the listing's end) it says so, so that the other
// walk's report can be put in at that point.
#ifndef TUSKEL_SHARED_SHARING_H
#define TUSKEL_SHARED_SHARING_H

#include <cstddef>
#include <cstdint>

#include "shared/native.h"

namespace host::sharing {

// Called at every readdir of an entry (past the two dots), before the
// listing looks at anything, and, on a host that goes ahead of the walk,
// every POLL_MICROS or so while the walk waits for an entry's calls made
// ahead (`waiting`): the moments to answer other walks. Null for none.
extern void (*poll)(bool waiting);
constexpr std::uint64_t POLL_MICROS = 200;

// Called when the walker passes the hole that `unit` left. Null for none.
extern void (*passed)(std::uint64_t unit);

// A directory taken out of a listing. Every pointer is the caller's to free.
struct Taken {
    char* path;  // the walker's path for it, as it would have built it
    // The directories being listed around it, outermost first: those of
    // set_handed, then this walk's open listings from its argument down to
    // the one it came from; and for each, the length of the path it was
    // opened by, with which the taken directory's path begins.
    Identity* identities;
    std::uint32_t* lengths;
    std::size_t identity_count;
    // Whether the walk reached it through a symbolic link, so that its
    // entries are looked up by their whole paths.
    bool through_link;
};

// Takes the first directory among the next `within` entries of the
// outermost open listing that has one, leaving a hole for `unit`; false
// when none has one, or storage for it is lacking (then nothing is taken).
bool give_away(unsigned within, std::uint64_t unit, Taken* taken);

// What the walk that handed a directory over knew of it, for the walk of
// it here: its path and whether it was reached through a link
// (native.h's handed_over), and the directories being listed above it, with
// the lengths of their paths, for the loop check, their identities as this
// walk's host names them. The caller keeps it all valid while it is set.
struct Handed {
    const char* path;
    bool through_link;
    const Identity* identities;
    const std::uint32_t* lengths;
    std::size_t identity_count;
};

// Sets it, or with null, that no directory is handed to this walk.
void set_handed(const Handed* given);

}  // namespace host::sharing

#endif
