// SPDX-License-Identifier: MIT
// Lookups relative to the open directory that listed an entry, with the
// outcomes of lookups by full path.
//
// A path of an entry below an argument names what a lookup of the entry's
// name in its open directory finds, as long as no part of the way down is a
// symbolic link: the only link such a lookup can follow is the entry
// itself, just as with the full path. Where the way passes through a link,
// the full path is used, since every link followed along it counts towards
// the system's limit (40 on Linux). What differs is only a tree changing
// during the walk: a directory renamed or replaced above the one being read
// no longer moves the walk, which stays in the directories it opened.
//
// A directory handed over by another walk (sharing.h) is walked as an
// argument, by its path; where the way to it passes through no link, it is
// looked up by its name in its parent, held open here for it and for its
// siblings handed after it, as the walk that listed them did; and its
// status query opens it, for the opening that follows, as the walk that
// listed it would have opened it, asking nothing else. The parent of a
// later one below the parent held is opened relative to it, where no link
// is on the way: only the levels below it are looked up.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "posix_host.h"

namespace host {

namespace {

// The parent of the directories handed over, while one is held, and the
// directory handed over, once opened for its status query.
struct HeldParent {
    int fd;
    char* path;
    std::size_t length;
    Identity identity;
    int handed;
};
HeldParent held = {-1, nullptr, 0, {0, 0}, -1};

// The parent is held for lookups in it only: where the system can (Linux's
// O_PATH), without opening it for reading, which would be a request of
// its own on a network file system.
#ifdef O_PATH
constexpr int PARENT_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int PARENT_FLAGS = OPEN_FLAGS | O_DIRECTORY;
#endif

void close_handed()
{
    if (held.handed >= 0)
        close(held.handed);
    held.handed = -1;
}

// The name of path in the parent held, where path is the directory handed
// over, below it with no link on the way; null otherwise.
const char* name_in_held_parent(const char* path)
{
    bool through_link = true;
    int fd = -1;
    const char* name = nullptr;
    if (!handed_over(path, &through_link) || through_link || !in_held_parent(path, &fd, &name))
        return nullptr;
    return name;
}

// The rest of the first `length` bytes of path (in `copy`) below the parent
// held, where that is above it; null otherwise. With no link on the way,
// a lookup of the rest in the parent held finds what the whole path names,
// at a step a level below it only: the levels above were established when
// it was opened.
const char* below_held(const char* copy, std::size_t length)
{
    if (held.fd < 0 || std::strncmp(copy, held.path, held.length) != 0)
        return nullptr;
    const std::size_t offset = name_offset(held.path, held.length);
    if ((offset != held.length && copy[held.length] != '/') || offset >= length)
        return nullptr;
    return copy + offset;
}

}  // namespace

void let_go_of_handed_parent()
{
    let_go_of_handed_ahead();
    close_handed();
    if (held.fd >= 0)
        close(held.fd);
    std::free(held.path);
    held = {-1, nullptr, 0, {0, 0}, -1};
}

bool in_held_parent(const char* path, int* fd, const char** name)
{
    if (held.fd < 0 || std::strncmp(path, held.path, held.length) != 0)
        return false;
    const std::size_t offset = name_offset(held.path, held.length);
    if (offset != held.length && path[held.length] != '/')
        return false;
    *name = path + offset;
    *fd = held.fd;
    return (*name)[0] != '\0' && std::strchr(*name, '/') == nullptr;
}

bool open_handed(const Lookup& lookup)
{
    if (held.fd < 0 || lookup.parent != nullptr || lookup.at != held.fd)
        return false;
    close_handed();
    // A link in its place is followed by the query instead, as the listing
    // did not say what it is now.
    held.handed = openat(held.fd, lookup.name, OPEN_FLAGS | O_DIRECTORY | O_NOFOLLOW);
    return held.handed >= 0;
}

int take_handed(const Lookup& lookup)
{
    if (held.fd < 0 || lookup.parent != nullptr || lookup.at != held.fd)
        return -1;
    const int fd = held.handed;
    held.handed = -1;
    return fd;
}

bool hold_handed_parent(const char* path, std::size_t length, bool through_link, Identity* identity)
{
    if (held.fd >= 0 && held.length == length && std::strncmp(held.path, path, length) == 0) {
        close_handed();
        *identity = held.identity;
        return true;
    }
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        let_go_of_handed_parent();
        return false;
    }
    std::memcpy(copy, path, length);
    copy[length] = '\0';
    int fd = -1;
    if (within_limit(copy)) {
        const char* below = through_link ? nullptr : below_held(copy, length);
        fd = below != nullptr ? openat(held.fd, below, PARENT_FLAGS) : open(copy, PARENT_FLAGS);
    }
    let_go_of_handed_parent();
    if (fd < 0 || !identify(fd, identity)) {
        if (fd >= 0)
            close(fd);
        std::free(copy);
        return false;
    }
    held = {fd, copy, length, *identity, -1};
    return true;
}

bool within_limit(const char* path)
{
    if (std::strlen(path) < PATH_MAX)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

Lookup look_up(const char* path)
{
    const char* name = nullptr;
    NativeDirectory* parent = native_parent(path, &name);
    if (parent == nullptr) {
        if (const char* in_parent = name_in_held_parent(path))
            return {held.fd, in_parent, nullptr};
        return {AT_FDCWD, path, nullptr};
    }
    Place* place = place_of(parent);
    if (place->through_link)
        return {AT_FDCWD, path, place};
    return {place->fd, name, place};
}

void found(const Lookup& lookup)
{
    if (lookup.parent != nullptr)
        lookup.parent->searchable = true;
}

}  // namespace host
