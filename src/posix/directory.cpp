// SPDX-License-Identifier: MIT
// Opening a directory, for both ways of reading it: by the entry's name in
// the directory that listed it where that gives the full path's outcome, or
// by the path as given.
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_host.h"

namespace host {

namespace {

constexpr int DIRECTORY_FLAGS = OPEN_FLAGS | O_DIRECTORY;

// Whether any part of a path given as an argument is a symbolic link, or
// cannot be told apart from one; then its entries are looked up in full.
bool passes_link(const char* path)
{
    char part[PATH_MAX];
    const std::size_t length = std::strlen(path);
    for (std::size_t end = 1; end <= length; ++end) {
        if ((end < length && path[end] != '/') || path[end - 1] == '/')
            continue;
        std::memcpy(part, path, end);
        part[end] = '\0';
        struct stat record;
        if (lstat(part, &record) != 0 || S_ISLNK(record.st_mode))
            return true;
    }
    return false;
}

// Opens an entry of an open directory; *through_link says whether the name
// was a link, or may have been.
int open_entry(const Lookup& lookup, bool* through_link)
{
    if (lookup.parent->last_type != EntryType::link) {
        const int fd = openat(lookup.at, lookup.name, DIRECTORY_FLAGS | O_NOFOLLOW);
        if (fd >= 0) {
            *through_link = false;
            return fd;
        }
        // Any other failure is the same whether a link is followed or not:
        // ask no second time.
        if (errno != ELOOP && errno != ENOTDIR)
            return -1;
    }
    // A link, or a name that may be one.
    *through_link = true;
    return openat(lookup.at, lookup.name, DIRECTORY_FLAGS);
}

}  // namespace

bool open_directory(const char* path, Identity* identity, Place* place)
{
    if (!within_limit(path))
        return false;
    const Lookup lookup = look_up(path);
    bool through_link = true;
    int fd = -1;
    if (lookup.at != AT_FDCWD)
        fd = open_entry(lookup, &through_link);
    else
        fd = open(path, DIRECTORY_FLAGS);
    if (fd < 0)
        return false;
    found(lookup);
    struct stat record;
    if (fstat(fd, &record) != 0) {
        close(fd);
        return false;
    }
    // An argument, or a path no open directory listed: its own parts decide.
    if (lookup.parent == nullptr)
        through_link = passes_link(path);
    *identity
        = {static_cast<std::uint64_t>(record.st_dev), static_cast<std::uint64_t>(record.st_ino)};
    *place = {fd, through_link, false, EntryType::unknown};
    return true;
}

}  // namespace host
