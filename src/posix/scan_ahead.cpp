// SPDX-License-Identifier: MIT
// The walk ahead over directories read with getdents64.
//
// While the walk goes ahead (shared/pace.h), the records of the directories
// it is in, innermost first, are scanned in its order into slots (ahead.h),
// whose calls workers make before the walk gets there; the walk then takes
// the entries from the slots, in the same order. The directories among them
// are opened ahead, and their own records read ahead into buffers of their
// own and scanned in turn, before the entries that follow them: the walk's
// order, depth first. What is scanned ahead is bounded by the slots in the
// pool, the directories opened ahead by a fixed number, and the records read
// ahead by the buffers there are for them. Past the outermost directory the
// walk is in come the directories handed over that it takes up next, where
// it holds any (handed_ahead.cpp).
//
// A file system whose contents depend on the process that reads it is left
// to the walk alone: procfs, recognised by its magic number in fstatfs
// (PROC_SUPER_MAGIC), where /proc/self/fd lists the descriptors of the
// reader, the walk ahead's among them. The walk ahead opens no directory of
// it ahead, and before the walk lists one, it lets go of every descriptor
// it holds; then, until the walk comes out, nothing goes ahead. The walk's
// own descriptors may have other numbers than in the serial walk, but they
// are of directories being listed, which the walk does not enter again:
// no line names them.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <sys/vfs.h>

#include "posix/getdents.h"
#include "shared/native.h"
#include "shared/pace.h"

namespace host {

namespace {

// Directories opened ahead, not yet by the walk, at once.
constexpr unsigned MOST_AHEAD_DIRECTORIES = 128;
// How many of the walk's own directories, innermost first, the walk ahead
// looks into: the entries beyond are far enough off.
constexpr unsigned LEVELS_AHEAD = 8;

unsigned ahead_directories = 0;

// The walk's open directories that show the process reading them; while
// there is one, nothing goes ahead.
unsigned process_views = 0;

// Whether the directory open at `fd`, on `volume`, shows the process that
// reads it; asked of the system only where its volume is not that of the
// directory around it.
bool shows_process(int fd, std::uint64_t volume, const NativeDirectory* around)
{
    if (around != nullptr && around->volume == volume)
        return around->shows_process;
    struct statfs record;
    return fstatfs(fd, &record) == 0 && record.f_type == PROC_SUPER_MAGIC;
}

bool same(const Identity& one, const Identity& other)
{
    return one.volume == other.volume && one.file == other.file;
}

// Whether the walk, once it opens the slot's directory, may find it being
// listed already and read none of it: the walk's open directories now, and
// those opened ahead above it, include every one that will be open then.
bool may_loop(const Slot* slot)
{
    if (being_listed(slot->identity))
        return true;
    for (const NativeDirectory* above = slot->directory; above->owner != nullptr;
         above = above->owner->directory)
        if (same(above->owner->identity, slot->identity))
            return true;
    return false;
}

// The walk's path for an entry of the directory, `length` bytes long, in
// storage of its own; null when there is none to be had. The path is the
// walk's path of the nearest directory the walk opened, then the names of
// the entries opened ahead on the way down, then the entry's name.
char* path_of_entry(const NativeDirectory* directory, const char* name, std::size_t length)
{
    char* path = static_cast<char*>(std::malloc(length + 1));
    if (path == nullptr)
        return nullptr;
    // Filled from its end, each name behind the "/" before it.
    std::size_t end = length;
    const char* part = name;
    const NativeDirectory* in = directory;
    for (;;) {
        const std::size_t part_length = std::strlen(part);
        end -= part_length;
        std::memcpy(path + end, part, part_length);
        if (in->name_offset != in->path_length)
            path[--end] = '/';
        if (in->owner == nullptr)
            break;
        part = in->owner->entry;
        in = in->owner->directory;
    }
    std::memcpy(path, in->path, end);
    path[length] = '\0';
    return path;
}

// The next record of the directory neither delivered nor scanned, and not
// hidden; null when none is at hand now.
const struct dirent64* record_at_hand(NativeDirectory* directory)
{
    for (;;) {
        if (directory->next == directory->end) {
            // The buffer still holds the entry delivered last, or the walk
            // waits for the next records itself.
            if (directory->delivered_from_next || directory->awaited)
                return nullptr;
            records_used(directory);
            if (directory->reading == nullptr) {
                ask_for_records(directory);
                return nullptr;
            }
            if (!done(&directory->reading->job) || !take_records(directory))
                return nullptr;
            continue;
        }
        const struct dirent64* record = record_at(directory->next);
        if (!hidden_name(record->d_name) && !passes_taken(directory, record))
            return record;
        directory->next += record->d_reclen;
        directory->delivered = record->d_off;
    }
}

// Sets up the slot's lookup as the walk will make it, and its calls: none
// for a path the walk will not look up at all, or one it looks up in full,
// below a link, for which no storage is left.
void plan_lookup(Slot* slot, NativeDirectory* directory, std::size_t name_length)
{
    const std::size_t length = directory->name_offset + name_length;
    bool lookable = length < PATH_MAX;
    slot->at = directory->place.fd;
    slot->name = slot->entry;
    slot->full_path = nullptr;
    if (lookable && directory->place.through_link) {
        slot->full_path = path_of_entry(directory, slot->entry, length);
        slot->at = AT_FDCWD;
        slot->name = slot->full_path;
        lookable = slot->full_path != nullptr;
    }
    slot->volume = directory->volume;
    plan_calls(slot, &directory->place);
    slot->planned = slot->planned && lookable;
}

// The next entry of the directory that has not been scanned, as a new slot
// at the end of those scanned; null when no record is at hand now, or no
// slot is free.
Slot* scan(NativeDirectory* directory)
{
    const struct dirent64* record = record_at_hand(directory);
    if (record == nullptr)
        return nullptr;
    Slot* slot = new_slot();
    if (slot == nullptr)
        return nullptr;
    directory->next += record->d_reclen;
    directory->delivered = record->d_off;
    const std::size_t name_length = std::strlen(record->d_name);
    std::memcpy(slot->entry, record->d_name, name_length + 1);
    slot->directory = directory;
    slot->next = nullptr;
    slot->next_pending = nullptr;
    slot->type = type_of(record->d_type);
    plan_lookup(slot, directory, name_length);
    if (directory->last_ahead != nullptr)
        directory->last_ahead->next = slot;
    else
        directory->first_ahead = slot;
    directory->last_ahead = slot;
    if (directory->first_unhanded == nullptr)
        directory->first_unhanded = slot;
    if (slot->planned && slot->type != EntryType::regular) {
        if (directory->last_pending != nullptr)
            directory->last_pending->next_pending = slot;
        else
            directory->first_pending = slot;
        directory->last_pending = slot;
    }
    return slot;
}

// Whether the slot's entry is done scanning below: nothing more of the
// directory it opened ahead can go ahead.
bool read_through(const NativeDirectory* directory)
{
    return directory->at_end && directory->next == directory->end && directory->reading == nullptr
        && directory->first_unhanded == nullptr && directory->first_pending == nullptr;
}

bool go_ahead_in(NativeDirectory* directory);

// The directory below a slot whose directory the walk ahead opened; null
// when no storage is left.
NativeDirectory* open_ahead(Slot* slot)
{
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr)
        return nullptr;
    const NativeDirectory* above = slot->directory;
    const std::size_t length = above->name_offset + std::strlen(slot->entry);
    *directory = {.place = {slot->fd, slot->through_link, false, EntryType::unknown, nullptr},
        .resume_at = -1,
        .owner = slot,
        .path_length = length,
        .name_offset = length + 1,
        .volume = slot->identity.volume};
    slot->fd = -1;
    ++ahead_directories;
    return directory;
}

}  // namespace

Below go_below(Slot* slot)
{
    if (!done(&slot->job))
        return Below::waiting;
    if (slot->below == nullptr) {
        if (slot->opened != Slot::Opened::directory || slot->fd < 0 || may_loop(slot)
            || shows_process(slot->fd, slot->identity.volume, slot->directory))
            return Below::finished;
        if (ahead_directories >= MOST_AHEAD_DIRECTORIES)
            return Below::blocked;
        slot->below = open_ahead(slot);
        if (slot->below == nullptr)
            return Below::finished;
    }
    if (!go_ahead_in(slot->below))
        return Below::full;
    return read_through(slot->below) ? Below::finished : Below::waiting;
}

// As many jobs again wait in the queue as there are workers: each worker
// finds its next job there when it ends one, and sleeps (to be woken, at a
// cost to the walk) only when the walk ahead has nothing more to give.
bool room_in_flight()
{
    return jobs_in_flight() < 2 * jobs_wanted();
}

namespace {

// Hands in the work ahead in the directory, in the walk's order: below the
// directories scanned already, then the entries scanned but not handed in,
// then new ones. False once no more may be handed in.
bool go_ahead_in(NativeDirectory* directory)
{
    Slot* previous = nullptr;
    for (Slot* slot = directory->first_pending; slot != nullptr;) {
        Slot* following = slot->next_pending;
        switch (go_below(slot)) {
        case Below::finished:
            if (previous != nullptr)
                previous->next_pending = following;
            else
                directory->first_pending = following;
            if (directory->last_pending == slot)
                directory->last_pending = previous;
            slot = following;
            continue;
        case Below::full:
            return false;
        case Below::blocked:
            following = nullptr;
            break;
        case Below::waiting:
            break;
        }
        previous = slot;
        slot = following;
    }
    for (;;) {
        while (Slot* slot = directory->first_unhanded) {
            if (!room_in_flight())
                return false;
            if (slot->planned)
                submit(&slot->job, slot->type == EntryType::directory);
            directory->first_unhanded = slot->next;
        }
        if (scan(directory) == nullptr)
            return true;
    }
}

}  // namespace

Slot* take_scanned(NativeDirectory* directory)
{
    Slot* slot = directory->first_ahead;
    if (slot == nullptr)
        return nullptr;
    directory->first_ahead = slot->next;
    if (directory->first_ahead == nullptr)
        directory->last_ahead = nullptr;
    if (directory->first_unhanded == slot)
        directory->first_unhanded = slot->next;
    if (directory->first_pending == slot) {
        directory->first_pending = slot->next_pending;
        if (directory->first_pending == nullptr)
            directory->last_pending = nullptr;
    }
    return slot;
}

namespace {

// Takes a slot scanned ahead out of the directory's lists; `previous` is
// the one scanned before it, if any.
void unlink_slot(NativeDirectory* directory, Slot* previous, Slot* slot)
{
    if (previous != nullptr)
        previous->next = slot->next;
    else
        directory->first_ahead = slot->next;
    if (directory->last_ahead == slot)
        directory->last_ahead = previous;
    if (directory->first_unhanded == slot)
        directory->first_unhanded = slot->next;
    Slot* pending_before = nullptr;
    for (Slot* waiting = directory->first_pending; waiting != nullptr;
         waiting = waiting->next_pending) {
        if (waiting != slot) {
            pending_before = waiting;
            continue;
        }
        if (pending_before != nullptr)
            pending_before->next_pending = slot->next_pending;
        else
            directory->first_pending = slot->next_pending;
        if (directory->last_pending == slot)
            directory->last_pending = pending_before;
        break;
    }
}

}  // namespace

namespace {

// Whether nothing of the directory opened ahead has been scanned, and no
// worker is reading its records now: it may be closed at once, and what
// was read of it is lost.
bool unscanned(NativeDirectory* directory)
{
    return directory->first_ahead == nullptr
        && (directory->reading == nullptr || !pending(&directory->reading->job)
            || withdraw(&directory->reading->job));
}

}  // namespace

bool take_unscanned_slot(
    NativeDirectory* directory, unsigned within, unsigned from, char* name, unsigned* seen)
{
    // A directory whose job has not started, or is done, with no entry of
    // it scanned yet.
    Slot* previous = nullptr;
    for (Slot* slot = directory->first_ahead; slot != nullptr && *seen < within;
         slot = slot->next) {
        if (*seen >= from && slot->type == EntryType::directory && slot->planned
            && (withdraw(&slot->job) || done(&slot->job))
            && (slot->below == nullptr || unscanned(slot->below))) {
            unlink_slot(directory, previous, slot);
            std::memcpy(name, slot->entry, std::strlen(slot->entry) + 1);
            release_slot(slot);
            return true;
        }
        previous = slot;
        ++*seen;
    }
    return false;
}

NativeDirectory* take_opened_ahead(Slot* slot)
{
    NativeDirectory* directory = slot->below != nullptr ? slot->below : open_ahead(slot);
    if (directory == nullptr)
        return nullptr;
    slot->below = nullptr;
    directory->owner = nullptr;
    --ahead_directories;
    return directory;
}

void opened_by_walk(NativeDirectory* directory, std::uint64_t volume, const NativeDirectory* around)
{
    directory->volume = volume;
    if (!may_go_ahead() || slots_in_pool() == 0)
        return;
    directory->shows_process = shows_process(directory->place.fd, volume, around);
    if (!directory->shows_process)
        return;
    if (process_views++ != 0)
        return;
    let_go_ahead();
}

void closing(const NativeDirectory* directory)
{
    if (directory->owner != nullptr)
        --ahead_directories;
    if (directory->shows_process)
        --process_views;
}

void top_up()
{
    if (!going_ahead() || walk_innermost() == nullptr || slots_in_pool() == 0 || !room_in_flight()
        || process_views != 0)
        return;
    // Workers as many as are wanted in flight, once: where the system
    // starts fewer, those are all there are.
    static unsigned workers_asked = 0;
    if (workers_asked < jobs_wanted()) {
        workers_asked = jobs_wanted();
        add_workers(workers_asked);
    }
    NativeDirectory* directory = walk_innermost();
    bool room = true;
    for (unsigned level = 0; room && directory != nullptr && level < LEVELS_AHEAD; ++level) {
        room = go_ahead_in(directory);
        directory = directory->enclosing;
    }
    // Past the end of what the walk is in, what it takes up next.
    if (room && directory == nullptr)
        go_ahead_in_handed();
    hand_over();
}

}  // namespace host
