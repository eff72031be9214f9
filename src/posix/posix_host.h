// SPDX-License-Identifier: MIT
// What the POSIX host's own files share among themselves.
#ifndef TUSKEL_POSIX_HOST_H
#define TUSKEL_POSIX_HOST_H

#include <fcntl.h>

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

// Opens path as a directory and fills *identity from it; the descriptor, or
// -1 when it cannot.
int open_directory(const char* path, Identity* identity);

}  // namespace host

#endif
