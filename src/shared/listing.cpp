// SPDX-License-Identifier: MIT
// The listing the walker sees, the same on every host: "." and ".." first,
// then the host's entries that are neither hidden nor its own dots, and only
// the two dots for a directory that is already being listed higher up.
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "shared/native.h"

namespace host {

// Open listings form a chain from the innermost outwards, which is the chain
// of directories being walked; a directory found on it again is a loop.
struct Listing {
    Listing* enclosing;
    Identity identity;
    int dots_left;             // "." and ".." still to yield
    NativeDirectory* entries;  // null once nothing more is to be read
};

namespace {

Listing* innermost = nullptr;

bool being_listed(const Identity& identity)
{
    for (const Listing* listing = innermost; listing != nullptr; listing = listing->enclosing)
        if (listing->identity.volume == identity.volume && listing->identity.file == identity.file)
            return true;
    return false;
}

// The host's own "." and "..", which may come anywhere or not at all.
bool own_dot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

Listing* opendir(const char* path)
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
    *listing = {innermost, identity, 2, entries};
    innermost = listing;
    return listing;
}

const char* readdir(Listing* listing)
{
    if (listing->dots_left > 0)
        return --listing->dots_left == 1 ? "." : "..";
    while (listing->entries != nullptr) {
        bool hidden = false;
        const char* name = native_next(listing->entries, &hidden);
        if (name == nullptr) {
            native_close(listing->entries);
            listing->entries = nullptr;
        } else if (!hidden && !own_dot(name)) {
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

}  // namespace host
