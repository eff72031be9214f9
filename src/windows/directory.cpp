// SPDX-License-Identifier: MIT
// Reading directories on Windows, with FindFirstFileA and FindNextFileA.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "shared/native.h"
#include "windows_host.h"

namespace host {

struct NativeDirectory {
    HANDLE search;  // INVALID_HANDLE_VALUE when the search found nothing at all
    bool unread;    // found holds an entry not yet delivered
    WIN32_FIND_DATAA found;
};

namespace {

// The volume and file index of a directory, through a handle that asks for
// no access at all, so it opens wherever the directory can be named.
bool identify(const char* path, Identity* identity)
{
    const HANDLE handle = CreateFileA(
        path, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (known)
        *identity = {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32)
                | information.nFileIndexLow};
    return known;
}

// The search pattern: "*" straight after a path that ends in a separator or
// names a bare drive, or that is empty, the current directory; "\*" after
// any other.
char* search_pattern(const char* path)
{
    const std::size_t length = std::strlen(path);
    char* pattern = static_cast<char*>(std::malloc(length + 3));
    if (pattern == nullptr)
        return nullptr;
    const bool ends_in_separator = length == 0 || std::strchr("/\\:", path[length - 1]) != nullptr;
    std::strcpy(pattern, path);
    std::strcat(pattern, ends_in_separator ? "*" : "\\*");
    return pattern;
}

// The system's words for an error, without the line end they come with;
// they stay until the next failure is described.
const char* reason(DWORD error)
{
    static char words[256];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, words, sizeof words, nullptr);
    if (length == 0) {
        std::snprintf(words, sizeof words, "error %lu", error);
        return words;
    }
    std::size_t end = length;
    while (end > 0 && (words[end - 1] == '\r' || words[end - 1] == '\n' || words[end - 1] == ' '))
        --end;
    words[end] = '\0';
    return words;
}

}  // namespace

NativeDirectory* native_open(const char* path, Identity* identity)
{
    if (!identify(path, identity))
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    char* pattern = search_pattern(path);
    if (directory == nullptr || pattern == nullptr) {
        std::free(directory);
        std::free(pattern);
        return nullptr;
    }
    directory->search = FindFirstFileA(pattern, &directory->found);
    const DWORD error = GetLastError();
    std::free(pattern);
    directory->unread = directory->search != INVALID_HANDLE_VALUE;
    // A search that finds nothing at all, as in an empty drive's root, is
    // an empty listing, not one that cannot be read.
    if (!directory->unread && error != ERROR_FILE_NOT_FOUND) {
        std::free(directory);
        return nullptr;
    }
    return directory;
}

// Only the attribute hides: a name that begins with a dot is an ordinary one.
const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    if (directory->search == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!directory->unread && FindNextFileA(directory->search, &directory->found) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES)
            *failure = reason(error);
        return nullptr;
    }
    directory->unread = false;
    *hidden = (directory->found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    return directory->found.cFileName;
}

void native_close(NativeDirectory* directory)
{
    if (directory->search != INVALID_HANDLE_VALUE)
        FindClose(directory->search);
    std::free(directory);
}

}  // namespace host
