// SPDX-License-Identifier: MIT
// The status query on POSIX hosts.
#include <sys/stat.h>

#include "host.h"

namespace host {

bool stat(const char* path, Status* status)
{
    struct stat record;
    if (::stat(path, &record) != 0)
        return false;
    status->directory = S_ISDIR(record.st_mode);
    return true;
}

}  // namespace host
