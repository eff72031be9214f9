// SPDX-License-Identifier: MIT
// Directory reading with getdents64. Each read goes into one large buffer
// shared by all listings, so a directory of any size takes few system calls;
// what it delivered is then kept in a block of exactly its size.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "posix_host.h"

namespace host {

namespace {
constexpr std::size_t READ_SIZE = 32768;
alignas(struct dirent64) char read_buffer[READ_SIZE];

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

}  // namespace

struct NativeDirectory {
    Place place;
    char* records;       // what the last read delivered; null when used up
    std::size_t filled;  // its size in bytes
    std::size_t next;    // offset of the next record in it
};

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
    *directory = {place, nullptr, 0, 0};
    return directory;
}

Place* place_of(NativeDirectory* directory)
{
    return &directory->place;
}

namespace {

// Replaces the used-up records by the next read's; false at the end, on a
// read error, or when no block can be had for them.
bool read_records(NativeDirectory* directory)
{
    std::free(directory->records);
    directory->records = nullptr;
    const ssize_t got = getdents64(directory->place.fd, read_buffer, sizeof read_buffer);
    if (got <= 0)
        return false;
    // malloc's blocks are aligned for any record.
    directory->records = static_cast<char*>(std::malloc(static_cast<std::size_t>(got)));
    if (directory->records == nullptr)
        return false;
    std::memcpy(directory->records, read_buffer, static_cast<std::size_t>(got));
    directory->filled = static_cast<std::size_t>(got);
    directory->next = 0;
    return true;
}

}  // namespace

const char* native_next(NativeDirectory* directory, bool* hidden)
{
    if ((directory->records == nullptr || directory->next >= directory->filled)
        && !read_records(directory))
        return nullptr;
    const auto* record
        = reinterpret_cast<const struct dirent64*>(directory->records + directory->next);
    directory->next += record->d_reclen;
    directory->place.last_type = type_of(record->d_type);
    *hidden = hidden_name(record->d_name);
    return record->d_name;
}

void native_close(NativeDirectory* directory)
{
    close(directory->place.fd);
    std::free(directory->records);
    std::free(directory);
}

}  // namespace host
