// SPDX-License-Identifier: MIT
// What each host provides beneath the listing that the walker sees, and the
// little the shared policy tells it in return.
//
// The shared policy (listing.cpp) turns a host's own directory reading into
// the listing host.h promises: "." and ".." first, hidden entries dropped,
// loops cut short, a directory that could not be read to its end said. A
// host supplies only the reading itself, with the result convention of
// host.h: null when the thing cannot be had, and nothing more, except the
// reason when a directory's entries stop coming through a failure.
#ifndef TUSKEL_SHARED_NATIVE_H
#define TUSKEL_SHARED_NATIVE_H

#include <cstddef>
#include <cstdint>

namespace host {

// Two numbers that together name one directory on the host, as long as it
// is open (a device and an inode, or a volume and a file index).
struct Identity {
    std::uint64_t volume;
    std::uint64_t file;
};

// A directory opened for reading, in whatever form the host keeps it.
struct NativeDirectory;

// Opens path for reading its entries and fills *identity; null when it cannot.
NativeDirectory* native_open(const char* path, Identity* identity);

// The next name as the host lists it, its own "." and ".." among them or
// not; sets *hidden when the host hides the entry; null at the end. When
// the rest of the entries could not be read (a read error, or anything
// else that would drop them once the directory is open), it is null too
// and *failure says why, in words; otherwise *failure is left alone.
const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure);

// Closes a directory opened by native_open.
void native_close(NativeDirectory* directory);

// The most bytes a name takes on any host, its terminating null among them.
constexpr std::size_t NAME_ROOM = 1024;

// Takes out of the directory, for good, the first entry among the next
// `within` it has yet to deliver, past the first `from` of them, that it
// knows to be a directory and has delivered nothing of yet, to the walk or
// ahead of it (it may have opened it, and read its first records, and then
// lets go of them): it is then never delivered. Entries are counted
// as the listing delivers them: hidden ones and the host's own dots are not.
// Copies its name into `name` (NAME_ROOM bytes), sets *before to the
// entries still to be delivered ahead of it and *through_link to whether
// the directory was reached through a symbolic link (sharing.h's
// Taken::through_link). False, changing nothing, when there is none; a host
// may always say so.
bool native_take_directory(NativeDirectory* directory, unsigned within, unsigned from, char* name,
    unsigned* before, bool* through_link);

// From the shared policy: whether a directory of this identity is being
// listed by the walk now, anywhere from its argument down.
bool being_listed(const Identity& identity);

// From the shared policy: whether path is that of the directory handed to
// this walk by another (sharing.h), and then in *through_link whether the
// walk it came from reached it through a symbolic link, so that the host
// need not find that out from the path's parts.
bool handed_over(const char* path, bool* through_link);

// From the shared policy: where an entry's name begins in the walker's path
// for it, after the directory's path (of the given length) and the "/"
// that the walker puts after it, where it puts one.
std::size_t name_offset(const char* path, std::size_t length);

// From the shared policy: the innermost open directory when path is the
// path of the entry it delivered last, with *name pointing at that entry's
// name within path; null otherwise, and then path is to be used in full.
// A host may ignore it.
NativeDirectory* native_parent(const char* path, const char** name);

}  // namespace host

#endif
