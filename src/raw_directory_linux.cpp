// Directory reading with getdents64 into a buffer of our own, so that an open
// listing costs a fixed, small amount of memory however deep the walk goes
// (the C library's directory stream takes 32 KiB each).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "raw_directory.h"

namespace host {

namespace {
// Big enough for the longest entry (a 255-byte name takes 280 bytes), small
// enough that a thousand open listings fit in about a megabyte.
constexpr std::size_t BUFFER_SIZE = 1024;
}  // namespace

struct RawDirectory {
    int fd;
    std::size_t filled;  // bytes the last read delivered
    std::size_t next;    // offset of the next record in the buffer
    alignas(struct dirent64) char buffer[BUFFER_SIZE];
};

RawDirectory* raw_open(int fd)
{
    auto* directory = static_cast<RawDirectory*>(std::malloc(sizeof(RawDirectory)));
    if (directory == nullptr) {
        close(fd);
        return nullptr;
    }
    directory->fd = fd;
    directory->filled = 0;
    directory->next = 0;
    return directory;
}

const char* raw_next(RawDirectory* directory)
{
    if (directory->next >= directory->filled) {
        const ssize_t got = getdents64(directory->fd, directory->buffer, sizeof directory->buffer);
        if (got <= 0)
            return nullptr;
        directory->filled = static_cast<std::size_t>(got);
        directory->next = 0;
    }
    const auto* record
        = reinterpret_cast<const struct dirent64*>(directory->buffer + directory->next);
    directory->next += record->d_reclen;
    return record->d_name;
}

void raw_close(RawDirectory* directory)
{
    close(directory->fd);
    std::free(directory);
}

}  // namespace host
