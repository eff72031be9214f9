// SPDX-License-Identifier: MIT
// What the POSIX host's own files share among themselves: how an entry of
// an open directory is looked up, and what its listing knows of it.
#ifndef TUSKEL_POSIX_HOST_H
#define TUSKEL_POSIX_HOST_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/types.h>

#include "shared/native.h"

namespace host {

// Opening must never wait: a FIFO without a writer, or a device that is
// slow to answer, would hang the walk. A terminal must not become ours.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Names that begin with a dot are hidden; the host's own "." and ".." too.
inline bool hidden_name(const char* name)
{
    return name[0] == '.';
}

// Whether a failed read of a directory means only that it was removed while
// it was read: it then has no entries left, so nothing is lost.
inline bool removed(int error)
{
    return error == ENOENT;
}

// What a listing says of an entry's type, where it says anything: other
// is a FIFO, a device or a socket.
enum class EntryType { unknown, regular, directory, link, other };

// An entry whose calls the walk ahead makes before the walk does (ahead.h).
struct Slot;

// An open directory, as the lookups of its entries see it. Each way of
// reading directories keeps one in its NativeDirectory.
struct Place {
    int fd;
    // Reached through a symbolic link, by the way it was opened or by the
    // path it was given as: its entries are looked up by their full paths,
    // so that every link on the way counts towards the system's limit.
    bool through_link;
    // A lookup of one of its entries succeeded, so it can be searched.
    bool searchable;
    EntryType last_type;  // of the entry delivered last
    Slot* last_slot;      // its calls made ahead, if they were
    // A lookup of one of its entries made ahead succeeded: set and read by
    // workers, through std::atomic_ref, and only a hint to them.
    bool searched_ahead = false;
};

// The place of a directory opened by native_open.
Place* place_of(NativeDirectory* directory);

// Opens path as a directory and fills *identity and *place from it; false
// when it cannot.
bool open_directory(const char* path, Identity* identity, Place* place);

// Opens `name` as a directory: relative to the open directory `at` that
// listed it, given what the listing says it is, or in full from the
// working directory with `at` AT_FDCWD. *through_link says whether a link
// was on the way, or may have been. A descriptor, or -1 with errno set.
int open_listed_directory(int at, const char* name, EntryType type, bool* through_link);

// The identity of an open directory; false when it cannot be had.
bool identify(int fd, Identity* identity);

// The identity of the directory that path names, following links; false
// when it cannot be had or is not a directory.
bool identify_directory(const char* path, Identity* identity);

// How path is looked up: relative to the open directory that listed it
// (`parent`), by the entry's name, or in full from the working directory.
struct Lookup {
    int at;            // a directory's descriptor, or AT_FDCWD
    const char* name;  // the path relative to `at`
    Place* parent;     // null for a path that no open directory listed
};

// The directory that a directory handed to this walk by another was taken
// from (sharing.h), held open as the walk that listed it had it: opened by
// the first `length` bytes of `path`, unless it is held already, and its
// identity. Where the way to it passes through no link (`through_link`
// false) and it lies below the one held, it is opened relative to that one,
// so that a rank taking ever deeper directories of a chain looks up only the
// levels below the last it held. The handed directory is then looked up by
// its name in it, unless the way to it passes through a link; so are its
// siblings handed after it, at no further call. False, holding nothing,
// when it cannot be opened.
bool hold_handed_parent(
    const char* path, std::size_t length, bool through_link, Identity* identity);
// Holds none: the next directory handed over is looked up by its path.
void let_go_of_handed_parent();
// Where `path` names an entry of the parent held, below it with no link on
// the way: the parent's descriptor and where the entry's name begins in
// `path`; false otherwise.
bool in_held_parent(const char* path, int* fd, const char** name);
// The directories handed over that the walk takes up from now on, in their
// order: `count` paths, each of `lengths` bytes. Those that are entries of
// the parent held, with no link on the way, the walk ahead takes up in
// turn once it has nothing nearer to go ahead in: it makes the calls the
// walk will make for each (its opening, its identity, its file system's
// kind) and goes ahead in it as in a directory it opened ahead, so that it
// does not run dry at the end of each. What it made for any no longer
// named, or named in another order, is let go of.
void expect_handed(const char* const* paths, const std::size_t* lengths, std::size_t count);
// How many of them, from the first, up to the last that the walk ahead has
// begun (an entry of it scanned, or its opening under way): those are not
// to be handed on, or their calls would be made twice. One opened with
// nothing of it scanned may go, as a listed directory may.
std::size_t handed_gone_ahead();
// Lets go of what the walk ahead made for them, keeping their paths.
void let_go_of_handed_ahead();
// For the status query of the directory handed over, looked up in the
// parent held for it (`lookup`): opens it, as a listed directory is opened,
// which answers the query and is the opening that follows; false, opening
// nothing, for any other lookup or when it does not open (the query is then
// made).
bool open_handed(const Lookup& lookup);
// The descriptor open_handed opened for `lookup`, now the caller's; -1 for
// none.
int take_handed(const Lookup& lookup);

// A path of PATH_MAX bytes or more, which no call would take: false, with
// errno set, and nothing is asked of the system.
bool within_limit(const char* path);

Lookup look_up(const char* path);

// Notes that a lookup succeeded: its directory can be searched.
void found(const Lookup& lookup);

// What a probe's read found: how many bytes, and the error that stopped it
// short (0 for none, or the end of the file).
struct ReadResult {
    std::size_t got;
    int error;
};

// Reads up to `wanted` bytes at `offset`, in as many calls as it takes.
// Where the file has no position (a pipe, a terminal) it reads what comes,
// unless positioned_only: then it stops at once with ESPIPE.
ReadResult read_at(int fd, void* buffer, std::size_t wanted, off_t offset, bool positioned_only);

// The same read, positioned only, made ahead of the walk without waiting
// for the device where the system allows it: {0, EAGAIN} when the bytes are
// not in memory, the system then reading them in without anyone waiting.
// A file system that cannot answer so (`volume` remembers which) and a
// system that has no such read make it as read_at does, waiting.
ReadResult read_if_cached(
    int fd, void* buffer, std::size_t wanted, off_t offset, std::uint64_t volume);

// Whether a read of fd that failed is a failure of the walk: the file had
// bytes to give (a regular file, a block device, a directory), unlike a
// FIFO, a socket or a terminal, whose reads are best effort.
bool read_must_succeed(int fd);

// Starts the progress clock and has the signals that ask for progress do so.
void take_progress_signals();

// What host::start does on POSIX hosts: the jobs setting read (a bad one
// ends the program), the limit on open files raised, the walk ahead sized,
// SIGTTIN ignored, the progress signals taken.
void ready_process();

}  // namespace host

#endif
