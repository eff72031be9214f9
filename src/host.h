// SPDX-License-Identifier: MIT
// The narrow interface between the walker and the host it runs on.
//
// One result convention: an operation that yields something (a status, a
// listing, a name, a stream) yields false or null when it cannot, and says
// nothing more; every other result is informational and callers may ignore
// it. A loss the report must not hide (entries of a directory, bytes of a
// file, that could not be read) the host says on standard error itself, and
// finish's exit status tells of it. No host type appears here, so another
// host can implement the same functions, and a test can put a fake in their
// place.
#ifndef TUSKEL_HOST_H
#define TUSKEL_HOST_H

#include <cstddef>
#include <memory>

namespace host {

// Readies the process for a walk: a deep tree holds one listing open per
// level, so the limit on open descriptors is raised as far as it may go,
// and nothing the walk reads may stop the process.
void start();

// What the walker needs to know of a path's status.
struct Status {
    bool directory;
};

// Fills *status for path, following links; false when the path has none.
// For the entry a listing delivered last, the host may answer from what the
// listing already knows: a regular file then counts as having a status
// that says "not a directory" even where a query would have failed, since
// the walker treats the two alike.
bool stat(const char* path, Status* status);

// True where a directory's entries follow its path with no separator in
// between: for a path that is a current directory all by itself, the empty
// path and, on a host with drives, a drive letter and a colon ("c:" and
// "x.txt" make "c:x.txt", which names the entry that was listed).
bool joins_without_separator(const char* path);

struct Listing;

// Opens the listing of a directory; null when it cannot be listed. path
// must stay valid until the listing is closed.
Listing* opendir(const char* path);

// Yields "." and ".." first, then every entry that is not hidden, once each,
// in the host's order; null once the listing is at its end, and ever after.
// A directory that is already being listed higher up the walk yields only
// the first two, so no link can lead the walk round in a circle.
// The name stays valid until the next call on the same listing.
const char* readdir(Listing* listing);

// Closes a listing opened by opendir; listings are closed innermost first.
void closedir(Listing* listing);

struct Stream;

// Opens an existing file for reading without waiting on it; null when it
// cannot be opened. Only "r" and "rb" are accepted: nothing here writes.
// path must stay valid until the stream is closed.
Stream* fopen(const char* path, const char* mode);

// Positions the stream; only SEEK_SET is supported.
int fseek(Stream* stream, long offset, int origin);

// Reads up to count items of size bytes; yields the number of whole items.
// Reading past the end is no failure. A read that fails where the bytes
// are there to be read (a file, a disk, not a device, FIFO or terminal) is
// said on standard error: "Error reading PATH: REASON".
std::size_t fread(void* buffer, std::size_t size, std::size_t count, Stream* stream);

// Closes a stream opened by fopen.
int fclose(Stream* stream);

// Reports a failed check on standard error and ends the program with
// status 255, flushing standard output after the report.
[[noreturn]] void assertion_failed(const char* file, int line, const char* expression);

// Flushes standard output and gives the exit status: 0 when the report is
// whole; 1 when any line of it was lost, or entries of a directory or
// bytes of a file could not be read (each said on standard error).
int finish();

struct CloseListing {
    void operator()(Listing* listing) const { closedir(listing); }
};
using ListingOwner = std::unique_ptr<Listing, CloseListing>;

struct CloseStream {
    void operator()(Stream* stream) const { fclose(stream); }
};
using StreamOwner = std::unique_ptr<Stream, CloseStream>;

}  // namespace host

// A check that no build setting can switch off.
#define ALWAYS_ASSERT(expression)                                                                  \
    ((expression) ? static_cast<void>(0) : host::assertion_failed(__FILE__, __LINE__, #expression))

#endif
