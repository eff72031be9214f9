// SPDX-License-Identifier: MIT
// What a path names on POSIX hosts: its status, from the listing where it
// already knows the answer, else from the system, or from the walk ahead
// where it asked first, or for a directory handed over by another walk,
// from opening it (lookup.cpp); and how its entries' paths join it.
#include <sys/stat.h>

#include "host.h"
#include "posix/ahead.h"
#include "posix_host.h"
#include "shared/progress.h"

namespace host {

// The empty path is the only one that is a current directory by itself.
bool joins_without_separator(const char* path)
{
    return path[0] == '\0';
}

namespace {

// What the listing already says: a regular file is no directory, whatever
// a query would say; a directory is one where its parent can be searched
// and is not reached through a link, or the query could have failed.
bool known(const Lookup& lookup, Status* status)
{
    if (lookup.parent == nullptr)
        return false;
    switch (lookup.parent->last_type) {
    case EntryType::regular:
        status->directory = false;
        return true;
    case EntryType::directory:
        if (lookup.at == AT_FDCWD || !lookup.parent->searchable)
            return false;
        status->directory = true;
        return true;
    default:
        return false;
    }
}

}  // namespace

bool stat(const char* path, Status* status)
{
    progress::visiting(path);
    if (!within_limit(path))
        return false;
    const Lookup lookup = look_up(path);
    if (known(lookup, status))
        return true;
    bool directory = false;
    if (const Slot* ahead = queried_ahead(lookup)) {
        if (ahead->query_error != 0) {
            errno = ahead->query_error;
            return false;
        }
        directory = ahead->is_directory;
    } else {
        const HandedAhead handed = handed_queried_ahead(path, lookup);
        if (handed == HandedAhead::opened || (handed == HandedAhead::none && open_handed(lookup))) {
            directory = true;
        } else {
            struct stat record;
            if (fstatat(lookup.at, lookup.name, &record, 0) != 0)
                return false;
            directory = S_ISDIR(record.st_mode);
        }
    }
    found(lookup);
    status->directory = directory;
    return true;
}

}  // namespace host
