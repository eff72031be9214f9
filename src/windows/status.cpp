// SPDX-License-Identifier: MIT
// What a path names on Windows: its status, and how its entries' paths join
// it.
#include <windows.h>

#include "host.h"
#include "windows/ahead.h"
#include "windows_host.h"

namespace host {

// A drive letter and a colon name that drive's current directory, whose
// entries are then "c:name". Any longer name that ends in a colon is a name.
bool joins_without_separator(const char* path)
{
    const char letter = path[0];
    const bool drive_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return letter == '\0' || (drive_letter && path[1] == ':' && path[2] == '\0');
}

bool stat(const char* path, Status* status)
{
    const wchar_t* name = system_path(path).path;
    if (name == nullptr)
        return false;
    DWORD attributes;
    if (!attributes_ahead(name, &attributes))
        attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    status->directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

}  // namespace host
