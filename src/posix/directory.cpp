// SPDX-License-Identifier: MIT
// Opening a directory, for both ways of reading it.
#include <sys/stat.h>
#include <unistd.h>

#include "posix_host.h"

namespace host {

int open_directory(const char* path, Identity* identity)
{
    const int fd = open(path, OPEN_FLAGS | O_DIRECTORY);
    if (fd < 0)
        return -1;
    struct stat record;
    if (fstat(fd, &record) != 0) {
        close(fd);
        return -1;
    }
    *identity
        = {static_cast<std::uint64_t>(record.st_dev), static_cast<std::uint64_t>(record.st_ino)};
    return fd;
}

}  // namespace host
