// SPDX-License-Identifier: MIT
// Directory reading with getdents64, in bounded memory however deep and wide
// the tree.
//
// Every read goes into one large buffer shared by all directories, so a
// directory of any size takes few system calls. When a directory inside
// needs the buffer, the records its owner has yet to deliver move to a
// stack of kept records of fixed size: directories are read innermost
// first, so each one's kept records lie above those of the directories
// around it. What does not fit is dropped and read again later, from the
// position of the last record kept or delivered.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "posix_host.h"

namespace host {

namespace {

constexpr std::size_t READ_SIZE = 32768;
constexpr std::size_t KEPT_SIZE = std::size_t{512} * 1024;

alignas(struct dirent64) char read_buffer[READ_SIZE];
alignas(struct dirent64) char kept[KEPT_SIZE];
std::size_t kept_top = 0;

}  // namespace

struct NativeDirectory {
    Place place;
    const char* next;  // the records yet to deliver, in read_buffer or kept
    const char* end;
    std::size_t kept_from;  // where its kept records begin, while it has any
    std::size_t kept_to;    // and end
    bool has_kept;
    off_t delivered;  // the position after the record delivered last
    off_t resume_at;  // where reading goes on when records were dropped; -1 if not
};

namespace {

NativeDirectory* buffer_owner = nullptr;

EntryType type_of(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryType::regular;
    case DT_DIR:
        return EntryType::directory;
    case DT_LNK:
        return EntryType::link;
    default:
        return EntryType::unknown;
    }
}

const struct dirent64* record_at(const char* at)
{
    return reinterpret_cast<const struct dirent64*>(at);
}

void release_kept(NativeDirectory* directory)
{
    if (directory->has_kept && directory->kept_to == kept_top)
        kept_top = directory->kept_from;
    directory->has_kept = false;
}

// Moves the records the buffer's owner has yet to deliver out of the way,
// keeping what fits.
void keep_unread(NativeDirectory* owner)
{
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

}  // namespace

NativeDirectory* native_open(const char* path, Identity* identity)
{
    Place place;
    if (!open_directory(path, identity, &place))
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    if (directory == nullptr) {
        close(place.fd);
        return nullptr;
    }
    *directory = {place, nullptr, nullptr, 0, 0, false, 0, -1};
    return directory;
}

Place* place_of(NativeDirectory* directory)
{
    return &directory->place;
}

const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    while (directory->next == directory->end) {
        release_kept(directory);
        if (!read_records(directory, failure))
            return nullptr;
    }
    const struct dirent64* record = record_at(directory->next);
    directory->next += record->d_reclen;
    directory->delivered = record->d_off;
    directory->place.last_type = type_of(record->d_type);
    *hidden = hidden_name(record->d_name);
    return record->d_name;
}

void native_close(NativeDirectory* directory)
{
    release_kept(directory);
    if (buffer_owner == directory)
        buffer_owner = nullptr;
    close(directory->place.fd);
    std::free(directory);
}

}  // namespace host
