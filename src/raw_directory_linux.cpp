// SPDX-License-Identifier: MIT
// Directory reading with getdents64. Each read goes into one large buffer
// shared by all listings, so a directory of any size takes few system calls;
// what it delivered is then kept in a block of exactly its size, so an open
// listing holds only its own unread entries however deep the walk goes.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "raw_directory.h"

namespace host {

namespace {
constexpr std::size_t READ_SIZE = 32768;
alignas(struct dirent64) char read_buffer[READ_SIZE];
}  // namespace

struct RawDirectory {
    int fd;
    char* records;       // what the last read delivered; null when used up
    std::size_t filled;  // its size in bytes
    std::size_t next;    // offset of the next record in it
};

RawDirectory* raw_open(int fd)
{
    auto* directory = static_cast<RawDirectory*>(std::malloc(sizeof(RawDirectory)));
    if (directory == nullptr) {
        close(fd);
        return nullptr;
    }
    *directory = {fd, nullptr, 0, 0};
    return directory;
}

namespace {

// Replaces the used-up records by the next read's; false at the end, on a
// read error, or when no block can be had for them.
bool read_records(RawDirectory* directory)
{
    std::free(directory->records);
    directory->records = nullptr;
    const ssize_t got = getdents64(directory->fd, read_buffer, sizeof read_buffer);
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

const char* raw_next(RawDirectory* directory)
{
    if ((directory->records == nullptr || directory->next >= directory->filled)
        && !read_records(directory))
        return nullptr;
    const auto* record
        = reinterpret_cast<const struct dirent64*>(directory->records + directory->next);
    directory->next += record->d_reclen;
    return record->d_name;
}

void raw_close(RawDirectory* directory)
{
    close(directory->fd);
    std::free(directory->records);
    std::free(directory);
}

}  // namespace host
