// SPDX-License-Identifier: MIT
// The listing the walker sees, the same on every host: "." and ".." first,
// then the host's entries that are neither hidden nor its own dots, and only
// the two dots for a directory that is already being listed higher up. A
// directory whose entries stop coming through a failure is said to be so on
// standard error, since its listing then ends short. A listing may also
// give an entry away to another walk, leaving a hole (sharing.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "shared/native.h"
#include "shared/output.h"
#include "shared/progress.h"
#include "shared/sharing.h"

namespace host {

namespace sharing {

void (*poll)(bool waiting) = nullptr;
void (*passed)(std::uint64_t unit) = nullptr;

}  // namespace sharing

namespace {

// An entry given away: the walker passes its place once it has been
// given `at` entries of the listing.
struct Hole {
    std::size_t at;
    std::uint64_t unit;
    Hole* next;
};

}  // namespace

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
    std::size_t delivered;     // entries given to the walker, past the dots
    Hole* holes;               // not passed yet, in the listing's order
    Hole* last_hole;
};

namespace {

Listing* innermost = nullptr;

// What the walk that handed this one its directory knew, if one did.
sharing::Handed handed = {nullptr, false, nullptr, nullptr, 0};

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

bool same(const Identity& one, const Identity& other)
{
    return one.volume == other.volume && one.file == other.file;
}

}  // namespace

bool being_listed(const Identity& identity)
{
    for (const Listing* listing = innermost; listing != nullptr; listing = listing->enclosing)
        if (same(listing->identity, identity))
            return true;
    for (std::size_t i = 0; i < handed.identity_count; ++i)
        if (same(handed.identities[i], identity))
            return true;
    return false;
}

bool handed_over(const char* path, bool* through_link)
{
    if (handed.path == nullptr || std::strcmp(path, handed.path) != 0)
        return false;
    *through_link = handed.through_link;
    return true;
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
    *listing = {innermost, path, length, name_offset(path, length), identity, 2, entries, nullptr,
        0, nullptr, nullptr};
    innermost = listing;
    return listing;
}

// Says that the walker passes the holes at its place in the listing, or
// all that are left (at its end).
void pass_holes(Listing* listing, bool all)
{
    while (Hole* hole = listing->holes) {
        if (!all && hole->at != listing->delivered)
            return;
        listing->holes = hole->next;
        if (listing->holes == nullptr)
            listing->last_hole = nullptr;
        const std::uint64_t unit = hole->unit;
        std::free(hole);
        sharing::passed(unit);
    }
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
    if (sharing::poll != nullptr)
        sharing::poll(false);
    pass_holes(listing, false);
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
            ++listing->delivered;
            return name;
        }
    }
    pass_holes(listing, true);
    return nullptr;
}

void closedir(Listing* listing)
{
    Listing** link = &innermost;
    while (*link != listing)
        link = &(*link)->enclosing;
    *link = listing->enclosing;
    // A walker reads every listing to its end; should one not, what was
    // given away is still said, where the rest of it would have been.
    pass_holes(listing, true);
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

namespace sharing {

namespace {

// The directory taken, in storage the caller frees; the lists of
// identities and lengths are filled in from the outermost listing down.
struct Giving {
    unsigned within;
    std::uint64_t unit;
    Taken* taken;
    std::size_t levels;  // listings open
};

// Tries the listing's next entries, unless one further out has one; `level`
// counts the open listings inside this one.
bool take_from(Listing* listing, std::size_t level, Giving* giving)
{
    if (listing->enclosing != nullptr && take_from(listing->enclosing, level + 1, giving))
        return true;
    if (listing->entries == nullptr)
        return false;
    // Storage first: once the entry is taken, it must go somewhere.
    const std::size_t outer_count = handed.identity_count;
    const std::size_t count = outer_count + giving->levels - level;  // with this one
    auto* hole = static_cast<Hole*>(std::malloc(sizeof(Hole)));
    auto* path = static_cast<char*>(std::malloc(listing->name_offset + NAME_ROOM));
    auto* identities = static_cast<Identity*>(std::malloc(count * sizeof(Identity)));
    auto* lengths = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
    // Only past the holes already there, so that they stay in the
    // listing's order: an entry passed over before may be taken now.
    const auto from = static_cast<unsigned>(
        listing->last_hole != nullptr ? listing->last_hole->at - listing->delivered : 0);
    unsigned before = 0;
    bool through_link = false;
    if (hole == nullptr || path == nullptr || identities == nullptr || lengths == nullptr
        || !native_take_directory(listing->entries, giving->within, from,
            path + listing->name_offset, &before, &through_link)) {
        std::free(hole);
        std::free(path);
        std::free(identities);
        std::free(lengths);
        return false;
    }
    *hole = {listing->delivered + before, giving->unit, nullptr};
    if (listing->last_hole != nullptr)
        listing->last_hole->next = hole;
    else
        listing->holes = hole;
    listing->last_hole = hole;
    std::memcpy(path, listing->path, listing->path_length);
    if (listing->name_offset != listing->path_length)
        path[listing->path_length] = '/';
    // Filled from this listing outwards, the outermost going first.
    if (outer_count != 0) {
        std::memcpy(identities, handed.identities, outer_count * sizeof(Identity));
        std::memcpy(lengths, handed.lengths, outer_count * sizeof(std::uint32_t));
    }
    std::size_t slot = count;
    for (const Listing* around = listing; around != nullptr; around = around->enclosing) {
        --slot;
        identities[slot] = around->identity;
        lengths[slot] = static_cast<std::uint32_t>(around->path_length);
    }
    *giving->taken = {path, identities, lengths, count, through_link};
    return true;
}

}  // namespace

bool give_away(unsigned within, std::uint64_t unit, Taken* taken)
{
    std::size_t levels = 0;
    for (const Listing* listing = innermost; listing != nullptr; listing = listing->enclosing)
        ++levels;
    if (levels == 0)
        return false;
    Giving giving = {within, unit, taken, levels};
    return take_from(innermost, 0, &giving);
}

void set_handed(const Handed* given)
{
    handed = given != nullptr ? *given : Handed{nullptr, false, nullptr, nullptr, 0};
}

}  // namespace sharing

}  // namespace host
