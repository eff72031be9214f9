// SPDX-License-Identifier: MIT
// The probe's stream on POSIX hosts: one descriptor and a position.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"
#include "posix_host.h"
#include "shared/output.h"
#include "shared/progress.h"

namespace host {

// The probe holds one stream at a time, so one is all there is. Positioning
// is only remembered; the read then asks for the bytes at that position in a
// single request. The path is the caller's, valid until the stream is
// closed: a failed read names the file by it.
struct Stream {
    int fd;
    off_t position;
    const char* path;
};

namespace {

Stream the_stream;
bool stream_in_use = false;

// A read failed with error: says so where the bytes asked for were there
// to be read, from a regular file, a block device, or a directory that the
// listing took for a file. Devices, FIFOs, sockets and terminals give what
// they can, and failing is theirs to do. The status is asked only now, so a
// read that succeeds costs nothing more; one that cannot be had tells
// nothing either way, and the failure counts.
void say_if_lost(const Stream& stream, int error)
{
    struct stat record;
    if (fstat(stream.fd, &record) == 0 && !S_ISREG(record.st_mode) && !S_ISBLK(record.st_mode)
        && !S_ISDIR(record.st_mode))
        return;
    read_failed(stream.path, std::strerror(error));
}

Stream* open_stream(const char* path, const char* mode)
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
    the_stream = {fd, 0, path};
    stream_in_use = true;
    return &the_stream;
}

}  // namespace

Stream* fopen(const char* path, const char* mode)
{
    return progress::probed(open_stream(path, mode));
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
        else if (read_now < 0)
            say_if_lost(*stream, errno);
        // No byte: the file ends before the position, the read failed, or
        // what has no position had nothing to give.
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
