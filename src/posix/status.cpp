// SPDX-License-Identifier: MIT
// What a path names on POSIX hosts: its status, and how its entries' paths
// join it.
#include <sys/stat.h>

#include "host.h"

namespace host {

// The empty path is the only one that is a current directory by itself.
bool joins_without_separator(const char* path)
{
    return path[0] == '\0';
}

bool stat(const char* path, Status* status)
{
    struct stat record;
    if (::stat(path, &record) != 0)
        return false;
    status->directory = S_ISDIR(record.st_mode);
    return true;
}

}  // namespace host
