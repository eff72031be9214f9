// SPDX-License-Identifier: MIT
// The probe's stream on POSIX hosts: one descriptor and a position, or what
// the walk ahead found when it made the same calls first.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"
#include "posix/ahead.h"
#include "posix_host.h"
#include "shared/clock.h"
#include "shared/output.h"
#include "shared/pace.h"
#include "shared/progress.h"

namespace host {

// The probe holds one stream at a time, so one is all there is. Positioning
// is only remembered; the read then asks for the bytes at that position in a
// single request.
struct Stream {
    int fd;
    off_t position;
    const char* path;  // the walker's, valid until the stream is closed
    // The calls made ahead for it, or null; then opened here, at that time.
    Slot* ahead;
    bool timed;            // whether this probe is timed, for the choice to go ahead
    std::uint64_t opened;  // when, on clock_micros, if it is
};

namespace {

Stream the_stream;
bool stream_in_use = false;

// The read the probes make, once one has made it: the walk ahead makes the
// same read for each file it opens.
Probe last_probe{0, 0};

}  // namespace

ReadResult read_at(int fd, void* buffer, std::size_t wanted, off_t offset, bool positioned_only)
{
    std::size_t got = 0;
    while (got < wanted) {
        char* into = static_cast<char*>(buffer) + got;
        ssize_t read_now = pread(fd, into, wanted - got, offset);
        // A pipe or a terminal has no position: read what comes, as a
        // stream whose positioning failed would.
        if (read_now < 0 && errno == ESPIPE && !positioned_only)
            read_now = read(fd, into, wanted - got);
        if (read_now < 0)
            return {got, errno};
        if (read_now == 0)
            break;
        got += static_cast<std::size_t>(read_now);
        offset += read_now;
    }
    return {got, 0};
}

// The status is asked only once a read has failed, so a read that succeeds
// costs nothing more; a status that cannot be had tells nothing either way,
// and the failure counts.
bool read_must_succeed(int fd)
{
    struct stat record;
    return fstat(fd, &record) != 0 || S_ISREG(record.st_mode) || S_ISBLK(record.st_mode)
        || S_ISDIR(record.st_mode);
}

Probe probe_made()
{
    return last_probe;
}

namespace {

Stream* open_stream(const char* path, const char* mode)
{
    if (stream_in_use || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!within_limit(path))
        return nullptr;
    const Lookup lookup = look_up(path);
    const bool timed = time_in_place();
    const std::uint64_t opened = timed ? clock_micros() : 0;
    Slot* ahead = opened_ahead(lookup);
    int fd = -1;
    if (ahead != nullptr) {
        if (ahead->open_error != 0) {
            errno = ahead->open_error;
            return nullptr;
        }
        fd = take_opened(ahead);
    } else {
        fd = open_for_walk(
            [](const void* call) {
                const auto* file = static_cast<const Lookup*>(call);
                return openat(file->at, file->name, OPEN_FLAGS);
            },
            &lookup);
        if (fd < 0)
            return nullptr;
    }
    found(lookup);
    the_stream = {fd, 0, path, ahead, timed, opened};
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
    last_probe = {stream->position, wanted};
    ReadResult result{0, 0};
    bool must_succeed = false;
    if (!read_ahead(stream->ahead, stream->position, wanted, buffer, &result, &must_succeed)) {
        // A read other than the one the walk ahead made, of a file it
        // closed: the only case in which a file is opened twice, and one a
        // walk whose probes all read alike never meets.
        if (stream->fd < 0)
            stream->fd = open_again(stream->ahead);
        if (stream->fd < 0) {
            result = {0, errno};
            must_succeed = true;
        } else {
            // A read the walk ahead began and left to the walk: timed, for
            // the pace.
            const bool left = stream->ahead != nullptr && stream->ahead->read_left;
            const std::uint64_t began = left ? clock_micros() : 0;
            result = read_at(stream->fd, buffer, wanted, stream->position, false);
            if (left)
                left_read_made(stream->ahead, micros_since(began));
            must_succeed = result.error != 0 && read_must_succeed(stream->fd);
        }
    }
    // The file was opened but its bytes could not be read: it is not
    // checked, and the report must say so.
    if (must_succeed)
        read_failed(stream->path, std::strerror(result.error));
    stream->position += static_cast<off_t>(result.got);
    return result.got / size;
}

int fclose(Stream* stream)
{
    stream_in_use = false;
    const bool closed = stream->fd < 0 || close(stream->fd) == 0;
    if (stream->ahead == nullptr && stream->timed)
        done_in_place(micros_since(stream->opened));
    return closed ? 0 : EOF;
}

}  // namespace host
