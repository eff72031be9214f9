// SPDX-License-Identifier: MIT
// The probe's stream on POSIX hosts: one descriptor and a position.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "host.h"
#include "posix_host.h"

namespace host {

// The probe holds one stream at a time, so one is all there is. Positioning
// is only remembered; the read then asks for the bytes at that position in a
// single request.
struct Stream {
    int fd;
    off_t position;
};

namespace {

Stream the_stream;
bool stream_in_use = false;

}  // namespace

Stream* fopen(const char* path, const char* mode)
{
    if (stream_in_use || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!within_limit(path))
        return nullptr;
    const Lookup lookup = look_up(path);
    const int fd = openat(lookup.at, lookup.name, OPEN_FLAGS);
    if (fd < 0)
        return nullptr;
    found(lookup);
    the_stream = {fd, 0};
    stream_in_use = true;
    return &the_stream;
}

int fseek(Stream* stream, long offset, int origin)
{
    if (origin != SEEK_SET || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = offset;
    return 0;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, Stream* stream)
{
    if (size == 0 || count > SSIZE_MAX / size)
        return 0;
    const std::size_t wanted = size * count;
    std::size_t got = 0;
    while (got < wanted) {
        char* into = static_cast<char*>(buffer) + got;
        ssize_t read_now = pread(stream->fd, into, wanted - got, stream->position);
        // A pipe or a terminal has no position: read what comes, as a
        // stream whose positioning failed would.
        if (read_now < 0 && errno == ESPIPE)
            read_now = read(stream->fd, into, wanted - got);
        if (read_now <= 0)
            break;
        got += static_cast<std::size_t>(read_now);
        stream->position += read_now;
    }
    return got / size;
}

int fclose(Stream* stream)
{
    stream_in_use = false;
    return close(stream->fd) == 0 ? 0 : EOF;
}

}  // namespace host
