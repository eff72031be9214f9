// SPDX-License-Identifier: MIT
// The listing the walker sees, the same on every host: "." and ".." first,
// then the host's entries that are neither hidden nor its own dots, and only
// the two dots for a directory that is already being listed higher up. A
// directory whose entries stop coming through a failure is said to be so on
// standard error, since its listing then ends short.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "shared/native.h"
#include "shared/output.h"
#include "shared/progress.h"

namespace host {

// Open listings form a chain from the innermost outwards, which is the chain
// of directories being walked; a directory found on it again is a loop.
struct Listing {
    Listing* enclosing;
    const char* path;  // the caller's, valid while the listing is open
    std::size_t path_length;
    // Where an entry's name begins in the walker's path for it: after the
    // directory's path and a "/", unless the path ends in one or joins its
    // entries without one.
    std::size_t name_offset;
    Identity identity;
    int dots_left;             // "." and ".." still to yield
    NativeDirectory* entries;  // null once nothing more is to be read
    const char* last;          // the name delivered last, until a listing opens inside
};

namespace {

Listing* innermost = nullptr;

// The host's own "." and "..", which may come anywhere or not at all.
bool own_dot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void end_entries(Listing* listing)
{
    native_close(listing->entries);
    listing->entries = nullptr;
    listing->last = nullptr;
}

}  // namespace

bool being_listed(const Identity& identity)
{
    for (const Listing* listing = innermost; listing != nullptr; listing = listing->enclosing)
        if (listing->identity.volume == identity.volume && listing->identity.file == identity.file)
            return true;
    return false;
}

std::size_t name_offset(const char* path, std::size_t length)
{
    const bool separator = length != 0 && path[length - 1] != '/' && !joins_without_separator(path);
    return length + (separator ? 1 : 0);
}

namespace {

Listing* open_listing(const char* path)
{
    Identity identity;
    NativeDirectory* entries = native_open(path, &identity);
    if (entries == nullptr)
        return nullptr;
    auto* listing = static_cast<Listing*>(std::malloc(sizeof(Listing)));
    if (listing == nullptr) {
        native_close(entries);
        return nullptr;
    }
    if (being_listed(identity)) {
        native_close(entries);
        entries = nullptr;
    }
    // The entry just opened is no longer the enclosing listing's to answer for.
    if (innermost != nullptr)
        innermost->last = nullptr;
    const std::size_t length = std::strlen(path);
    *listing = {innermost, path, length, name_offset(path, length), identity, 2, entries, nullptr};
    innermost = listing;
    return listing;
}

}  // namespace

Listing* opendir(const char* path)
{
    return progress::listed(open_listing(path));
}

const char* readdir(Listing* listing)
{
    if (listing->dots_left > 0)
        return --listing->dots_left == 1 ? "." : "..";
    while (listing->entries != nullptr) {
        bool hidden = false;
        const char* failure = nullptr;
        const char* name = native_next(listing->entries, &hidden, &failure);
        if (name == nullptr) {
            if (failure != nullptr) {
                std::fprintf(stderr, "Error reading directory %s: %s\n", listing->path, failure);
                mark_incomplete();
            }
            end_entries(listing);
        } else if (!hidden && !own_dot(name)) {
            listing->last = name;
            return name;
        }
    }
    return nullptr;
}

void closedir(Listing* listing)
{
    Listing** link = &innermost;
    while (*link != listing)
        link = &(*link)->enclosing;
    *link = listing->enclosing;
    if (listing->entries != nullptr)
        native_close(listing->entries);
    std::free(listing);
}

NativeDirectory* native_parent(const char* path, const char** name)
{
    const Listing* listing = innermost;
    if (listing == nullptr || listing->last == nullptr)
        return nullptr;
    // The walker's child path: the directory's path, the "/" where it takes
    // one, and the name. strncmp stops at the end of a shorter path.
    const std::size_t base = listing->path_length;
    if (std::strncmp(path, listing->path, base) != 0
        || (listing->name_offset != base && path[base] != '/'))
        return nullptr;
    *name = path + listing->name_offset;
    if (std::strcmp(*name, listing->last) != 0)
        return nullptr;
    return listing->entries;
}

}  // namespace host
