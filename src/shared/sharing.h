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
// listing looks at anything: the moment to answer other walks. Null for none.
extern void (*poll)();

// Called when the walker passes the hole that `unit` left. Null for none.
extern void (*passed)(std::uint64_t unit);

// A directory taken out of a listing. Every pointer is the caller's to free.
struct Taken {
    char* path;  // the walker's path for it, as it would have built it
    // The directories being listed around it, outermost first: those of
    // set_outer, then this walk's open listings from its argument down to
    // the one it came from.
    Identity* identities;
    std::size_t identity_count;
    // Where it stands in this walk: for each open listing from the
    // outermost one down, the index of its entry that the walk is in (or,
    // for the last, of the directory taken), counting from 0 and with every
    // entry handed away counted too.
    std::uint32_t* indices;
    std::size_t index_count;
    const char* outermost_path;  // the path the outermost listing was opened by
};

// Takes the first directory among the next `within` entries of the
// outermost open listing that has one, leaving a hole for `unit`; false
// when none has one, or storage for it is lacking (then nothing is taken).
bool give_away(unsigned within, std::uint64_t unit, Taken* taken);

// The directories being listed above this walk by the walk it was given
// by, for the loop check; the caller keeps them valid while they are set.
void set_outer(const Identity* identities, std::size_t count);

}  // namespace host::sharing

#endif
