// SPDX-License-Identifier: MIT
// Opening a directory, for both ways of reading it: by the entry's name in
// the directory that listed it where that gives the full path's outcome, or
// by the path as given.
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/ahead.h"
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

}  // namespace

int open_listed_directory(int at, const char* name, EntryType type, bool* through_link)
{
    // Looked up in full: whatever it passes through counts as a link.
    if (at == AT_FDCWD) {
        *through_link = true;
        return open(name, DIRECTORY_FLAGS);
    }
    if (type != EntryType::link) {
        const int fd = openat(at, name, DIRECTORY_FLAGS | O_NOFOLLOW);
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
    return openat(at, name, DIRECTORY_FLAGS);
}

namespace {

Identity identity_of(const struct stat& record)
{
    return {static_cast<std::uint64_t>(record.st_dev), static_cast<std::uint64_t>(record.st_ino)};
}

}  // namespace

bool identify(int fd, Identity* identity)
{
    struct stat record;
    if (fstat(fd, &record) != 0)
        return false;
    *identity = identity_of(record);
    return true;
}

bool identify_directory(const char* path, Identity* identity)
{
    struct stat record;
    if (stat(path, &record) != 0 || !S_ISDIR(record.st_mode))
        return false;
    *identity = identity_of(record);
    return true;
}

bool open_directory(const char* path, Identity* identity, Place* place)
{
    if (!within_limit(path))
        return false;
    const Lookup lookup = look_up(path);
    bool through_link = true;
    const EntryType type = lookup.parent != nullptr ? lookup.parent->last_type : EntryType::unknown;
    struct Opening {
        const Lookup& lookup;
        EntryType type;
        bool* through_link;
    } const opening{lookup, type, &through_link};
    // A directory handed over, opened by its status query as a listed
    // directory is opened.
    int fd = take_handed(lookup);
    if (fd >= 0)
        through_link = false;
    else
        fd = open_for_walk(
            [](const void* call) {
                const auto* directory = static_cast<const Opening*>(call);
                return open_listed_directory(directory->lookup.at, directory->lookup.name,
                    directory->type, directory->through_link);
            },
            &opening);
    if (fd < 0)
        return false;
    found(lookup);
    if (!identify(fd, identity)) {
        close(fd);
        return false;
    }
    // An argument, or a path no open directory listed: its own parts decide,
    // unless the walk that handed it over says. Looked up by its name in the
    // parent held for it, it was opened as a listed entry is.
    if (lookup.parent == nullptr && lookup.at == AT_FDCWD && !handed_over(path, &through_link))
        through_link = passes_link(path);
    *place = {fd, through_link, false, EntryType::unknown, nullptr};
    return true;
}

}  // namespace host
