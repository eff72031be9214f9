// SPDX-License-Identifier: MIT
// The host's own directory reading, beneath the listing that the walker sees.
// Two implementations: raw_directory_linux.cpp reads with getdents64 into a
// small buffer; raw_directory_posix.cpp uses readdir where nothing better is
// known. The build picks one.
#ifndef TUSKEL_RAW_DIRECTORY_H
#define TUSKEL_RAW_DIRECTORY_H

namespace host {

struct RawDirectory;

// Takes over fd, an open directory; null (with fd closed) when it cannot.
RawDirectory* raw_open(int fd);

// The next name exactly as the host lists it, "." and ".." included; null at
// the end or on a read error.
const char* raw_next(RawDirectory* directory);

// Closes the directory and its descriptor.
void raw_close(RawDirectory* directory);

}  // namespace host

#endif
