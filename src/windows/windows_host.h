// SPDX-License-Identifier: MIT
// What the Windows host's own files share among themselves.
#ifndef TUSKEL_WINDOWS_HOST_H
#define TUSKEL_WINDOWS_HOST_H

#include <cstring>
#include <windows.h>

namespace host {

// A path this long no longer fits the system's fixed buffers: it is refused
// outright, rather than left to whatever the layers below make of it.
inline bool too_long(const char* path)
{
    return std::strlen(path) >= MAX_PATH;
}

// Every kind of access shared with others, so only a holder that denies it
// keeps us out.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace host

#endif
