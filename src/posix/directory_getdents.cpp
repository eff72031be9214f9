// SPDX-License-Identifier: MIT
// Directory reading with getdents64, in bounded memory however deep and wide
// the tree.
//
// Every read the walk makes itself goes into one large buffer shared by all
// directories, so a directory of any size takes few system calls. When a
// directory inside needs the buffer, the records its owner has yet to
// deliver move to a stack of kept records of fixed size: directories are
// read innermost first, so each one's kept records lie above those of the
// directories around it. What does not fit is dropped and read again later,
// from the position of the last record kept or delivered. Records the walk
// ahead asked for (scan_ahead.cpp) come in buffers of their own instead.
//
// An entry may also be taken out altogether (to be walked elsewhere): from
// the slots, where no entry below it has been scanned (its directory may
// have been opened ahead and its first records read, which are let go of),
// or from the records, which then skip it whenever they get to it, read
// again or not.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "posix/getdents.h"
#include "shared/native.h"

namespace host {

namespace {

constexpr std::size_t KEPT_SIZE = std::size_t{512} * 1024;
// Buffers for records read ahead.
constexpr std::size_t AHEAD_BUFFERS = 64;

alignas(struct dirent64) char read_buffer[READ_SIZE];
alignas(struct dirent64) char kept[KEPT_SIZE];
std::size_t kept_top = 0;

Records records_pool[AHEAD_BUFFERS];
Records* free_records = nullptr;
std::size_t records_made = 0;

NativeDirectory* buffer_owner = nullptr;
NativeDirectory* innermost = nullptr;

// Lets go of the directory's kept records, once it has used them. Kept
// records lie in the order of the walk's directories, innermost on top, so
// only those on top can go: a directory that uses its records up below the
// top (the walk ahead scans the outer ones too) lets go of them once those
// above it are gone.
void release_kept(NativeDirectory* directory)
{
    if (!directory->has_kept)
        return;
    directory->kept_used = true;
    for (NativeDirectory* at = directory; at != nullptr; at = at->enclosing) {
        if (!at->has_kept)
            continue;
        if (!at->kept_used || at->kept_to != kept_top)
            return;
        kept_top = at->kept_from;
        at->has_kept = false;
    }
}

// Moves the records the buffer's owner has yet to deliver out of the way,
// keeping what fits.
void keep_unread(NativeDirectory* owner)
{
    // Records it kept before and used up, if nothing lies above them.
    if (owner->has_kept && owner->kept_to == kept_top)
        kept_top = owner->kept_from;
    std::size_t fits = 0;
    off_t last_kept = owner->delivered;
    for (const char* at = owner->next; at < owner->end; at += record_at(at)->d_reclen) {
        if (fits + record_at(at)->d_reclen > KEPT_SIZE - kept_top)
            break;
        fits += record_at(at)->d_reclen;
        last_kept = record_at(at)->d_off;
    }
    if (fits < static_cast<std::size_t>(owner->end - owner->next))
        owner->resume_at = last_kept;
    std::memcpy(kept + kept_top, owner->next, fits);
    owner->next = kept + kept_top;
    owner->end = owner->next + fits;
    owner->kept_from = kept_top;
    kept_top += fits;
    owner->kept_to = kept_top;
    owner->has_kept = fits != 0;
    owner->kept_used = false;
    buffer_owner = nullptr;
}

// Reads the directory's next records into the buffer; false at the end, or
// with *failure set when they could not be read.
bool read_records(NativeDirectory* directory, const char** failure)
{
    if (buffer_owner != nullptr && buffer_owner != directory)
        keep_unread(buffer_owner);
    if (directory->resume_at >= 0) {
        if (lseek(directory->place.fd, directory->resume_at, SEEK_SET) < 0) {
            *failure = std::strerror(errno);
            return false;
        }
        directory->resume_at = -1;
    }
    const ssize_t got = getdents64(directory->place.fd, read_buffer, sizeof read_buffer);
    if (got < 0 && !removed(errno))
        *failure = std::strerror(errno);
    if (got <= 0)
        return false;
    buffer_owner = directory;
    directory->next = read_buffer;
    directory->end = read_buffer + got;
    return true;
}

// The records read ahead, and their buffers.

void read_records_ahead(Job* job)
{
    // The job is the first member.
    Records* records = reinterpret_cast<Records*>(job);
    if (records->seek_to >= 0 && lseek(records->fd, records->seek_to, SEEK_SET) < 0) {
        records->got = -1;
        records->error = errno;
        return;
    }
    records->got = getdents64(records->fd, records->buffer, sizeof records->buffer);
    records->error = records->got < 0 ? errno : 0;
}

void free_buffer(Records* records)
{
    records->next_free = free_records;
    free_records = records;
}

}  // namespace

bool passes_taken(NativeDirectory* directory, const struct dirent64* record)
{
    for (unsigned i = 0; i < directory->taken_count; ++i) {
        const TakenRecord& taken = directory->taken[i];
        if (taken.inode == record->d_ino && taken.offset == record->d_off) {
            directory->taken[i] = directory->taken[--directory->taken_count];
            return true;
        }
    }
    return false;
}

NativeDirectory* walk_innermost()
{
    return innermost;
}

void ask_for_records(NativeDirectory* directory)
{
    if (directory->reading != nullptr || directory->at_end)
        return;
    Records* records = free_records;
    if (records != nullptr)
        free_records = records->next_free;
    else if (records_made < AHEAD_BUFFERS)
        records = &records_pool[records_made++];
    else
        return;
    records->job.run = read_records_ahead;
    rearm(&records->job);
    records->fd = directory->place.fd;
    records->seek_to = directory->resume_at;
    directory->resume_at = -1;
    directory->reading = records;
    submit(&records->job, true);
}

bool take_records(NativeDirectory* directory)
{
    Records* records = directory->reading;
    // The walk ahead goes on while this waits, but leaves these records
    // alone until they are taken here.
    directory->awaited = true;
    complete(&records->job, top_up);
    directory->awaited = false;
    directory->reading = nullptr;
    if (records->got > 0) {
        if (buffer_owner == directory)
            buffer_owner = nullptr;
        directory->holding = records;
        directory->next = records->buffer;
        directory->end = records->buffer + records->got;
        return true;
    }
    if (records->got < 0 && !removed(records->error))
        directory->failure = std::strerror(records->error);
    directory->at_end = true;
    free_buffer(records);
    return false;
}

void records_used(NativeDirectory* directory)
{
    release_kept(directory);
    if (directory->holding != nullptr) {
        free_buffer(directory->holding);
        directory->holding = nullptr;
    }
}

namespace {

// The directory's next records, read ahead or read now; false when there
// are no more.
bool more_records(NativeDirectory* directory)
{
    if (directory->reading != nullptr)
        return take_records(directory);
    if (directory->at_end)
        return false;
    if (read_records(directory, &directory->failure))
        return true;
    directory->at_end = true;
    return false;
}

NativeDirectory* adopt(const char* path, NativeDirectory* directory)
{
    const std::size_t length = std::strlen(path);
    directory->path = path;
    directory->path_length = length;
    directory->name_offset = name_offset(path, length);
    directory->enclosing = innermost;
    innermost = directory;
    return directory;
}

}  // namespace

NativeDirectory* native_open(const char* path, Identity* identity)
{
    // An entry whose directory the walk ahead opened: taken as it is, with
    // whatever was read and scanned of it.
    if (within_limit(path)) {
        const Lookup lookup = look_up(path);
        if (Slot* slot = listed_ahead(lookup)) {
            if (slot->open_error != 0) {
                errno = slot->open_error;
                return nullptr;
            }
            found(lookup);
            *identity = slot->identity;
            NativeDirectory* directory = take_opened_ahead(slot);
            // The walk asks nothing more of the entry once its directory is
            // open: the slot goes back to the pool now, not once the walk
            // comes out, so that however deep the walk goes, no level keeps
            // one.
            lookup.parent->last_slot = nullptr;
            release_slot(slot);
            if (directory == nullptr)
                return nullptr;
            adopt(path, directory);
            opened_by_walk(directory, identity->volume, directory->enclosing);
            return directory;
        }
        // A directory handed over, opened ahead as an entry of the parent
        // held for it, which stands for the directory that listed it.
        if (Slot* slot = handed_listed_ahead(lookup)) {
            *identity = slot->identity;
            NativeDirectory* directory = take_opened_ahead(slot);
            const NativeDirectory around = *slot->directory;
            let_go_of_handed_taken();
            if (directory == nullptr)
                return nullptr;
            adopt(path, directory);
            opened_by_walk(directory, identity->volume, &around);
            return directory;
        }
    }
    Place place;
    if (!open_directory(path, identity, &place))
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr) {
        close(place.fd);
        return nullptr;
    }
    *directory = {.place = place, .resume_at = -1};
    adopt(path, directory);
    opened_by_walk(directory, identity->volume, directory->enclosing);
    return directory;
}

Place* place_of(NativeDirectory* directory)
{
    return &directory->place;
}

const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    // The entry delivered last is done with.
    if (Slot* last = directory->place.last_slot) {
        directory->place.last_slot = nullptr;
        release_slot(last);
    }
    directory->delivered_from_next = false;
    // Entries scanned ahead come before the records still to scan; either
    // may come in while records are waited for.
    for (;;) {
        if (Slot* slot = take_scanned(directory)) {
            directory->place.last_slot = slot;
            directory->place.last_type = slot->type;
            *hidden = false;
            top_up();
            return slot->entry;
        }
        if (directory->next != directory->end) {
            const struct dirent64* record = record_at(directory->next);
            if (!passes_taken(directory, record))
                break;
            directory->next += record->d_reclen;
            directory->delivered = record->d_off;
            continue;
        }
        records_used(directory);
        if (!more_records(directory)) {
            if (directory->failure != nullptr)
                *failure = directory->failure;
            return nullptr;
        }
    }
    const struct dirent64* record = record_at(directory->next);
    directory->next += record->d_reclen;
    directory->delivered = record->d_off;
    directory->delivered_from_next = true;
    directory->place.last_type = type_of(record->d_type);
    *hidden = hidden_name(record->d_name);
    top_up();
    return record->d_name;
}

void native_close(NativeDirectory* directory)
{
    // Out of the walk ahead's sight first: what is released below may wait
    // for a job, and the walk ahead goes on meanwhile.
    closing(directory);
    if (innermost == directory)
        innermost = directory->enclosing;
    Slot* last = directory->place.last_slot;
    Slot* ahead = directory->first_ahead;
    directory->place.last_slot = nullptr;
    directory->first_ahead = nullptr;
    directory->first_unhanded = nullptr;
    directory->first_pending = nullptr;
    if (last != nullptr)
        release_slot(last);
    while (ahead != nullptr) {
        Slot* following = ahead->next;
        release_slot(ahead);
        ahead = following;
    }
    if (Records* records = directory->reading) {
        if (!withdraw(&records->job))
            complete(&records->job, top_up);
        free_buffer(records);
    }
    records_used(directory);
    if (buffer_owner == directory)
        buffer_owner = nullptr;
    close(directory->place.fd);
    std::free(directory->taken);
    std::free(directory);
}

namespace {

bool was_taken(const NativeDirectory* directory, const struct dirent64* record)
{
    for (unsigned i = 0; i < directory->taken_count; ++i)
        if (directory->taken[i].inode == record->d_ino
            && directory->taken[i].offset == record->d_off)
            return true;
    return false;
}

// Notes a record as taken out; false when there is no room to.
bool note_taken(NativeDirectory* directory, const struct dirent64* record)
{
    if (directory->taken_count == directory->taken_room) {
        const unsigned room = directory->taken_room == 0 ? 4 : 2 * directory->taken_room;
        auto* more
            = static_cast<TakenRecord*>(std::realloc(directory->taken, room * sizeof(TakenRecord)));
        if (more == nullptr)
            return false;
        directory->taken = more;
        directory->taken_room = room;
    }
    directory->taken[directory->taken_count++] = {record->d_ino, record->d_off};
    return true;
}

}  // namespace

bool native_take_directory(NativeDirectory* directory, unsigned within, unsigned from, char* name,
    unsigned* before, bool* through_link)
{
    // Only entries the listing says are directories are taken, never a
    // link: the way to one is its directory's.
    *through_link = directory->place.through_link;
    // The slots first, as they are delivered first.
    unsigned seen = 0;
    if (take_unscanned_slot(directory, within, from, name, &seen)) {
        *before = seen;
        return true;
    }
    // Then the records not scanned yet.
    for (const char* at = directory->next; at < directory->end && seen < within;
         at += record_at(at)->d_reclen) {
        const struct dirent64* record = record_at(at);
        if (hidden_name(record->d_name) || was_taken(directory, record))
            continue;
        if (seen >= from && record->d_type == DT_DIR) {
            if (!note_taken(directory, record))
                return false;
            std::memcpy(name, record->d_name, std::strlen(record->d_name) + 1);
            *before = seen;
            return true;
        }
        ++seen;
    }
    return false;
}

}  // namespace host
