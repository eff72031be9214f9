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
#include <climits>
#include <cstring>

#include "posix_host.h"

namespace host {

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
    if (parent == nullptr)
        return {AT_FDCWD, path, nullptr};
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
