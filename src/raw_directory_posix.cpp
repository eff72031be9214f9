// SPDX-License-Identifier: MIT
// Directory reading with the C library's readdir, for hosts that offer
// nothing leaner.
#include <dirent.h>
#include <unistd.h>

#include "raw_directory.h"

namespace host {

// The C library's stream is the whole state.
struct RawDirectory;

RawDirectory* raw_open(int fd)
{
    DIR* stream = fdopendir(fd);
    if (stream == nullptr)
        close(fd);
    return reinterpret_cast<RawDirectory*>(stream);
}

const char* raw_next(RawDirectory* directory)
{
    const struct dirent* entry = readdir(reinterpret_cast<DIR*>(directory));
    return entry == nullptr ? nullptr : entry->d_name;
}

void raw_close(RawDirectory* directory)
{
    closedir(reinterpret_cast<DIR*>(directory));
}

}  // namespace host
