// SPDX-License-Identifier: MIT
// The host layer on POSIX systems.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"
#include "raw_directory.h"

namespace host {

namespace {

// Opening must never wait: a FIFO without a writer, or a device that is
// slow to answer, would hang the walk. A terminal must not become ours.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

void start()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool stat(const char* path, Status* status)
{
    struct stat record;
    if (::stat(path, &record) != 0)
        return false;
    status->directory = S_ISDIR(record.st_mode);
    return true;
}

// Open listings form a chain from the innermost outwards, which is the chain
// of directories being walked; a directory found on it again is a loop.
struct Listing {
    Listing* enclosing;
    dev_t device;
    ino_t inode;
    int dots_left;          // "." and ".." still to yield
    RawDirectory* entries;  // null once nothing more is to be read
};

namespace {

Listing* innermost = nullptr;

bool being_listed(dev_t device, ino_t inode)
{
    for (const Listing* listing = innermost; listing != nullptr; listing = listing->enclosing)
        if (listing->device == device && listing->inode == inode)
            return true;
    return false;
}

// Names that begin with a dot are hidden; this also takes care of the
// host's own "." and "..", which may come anywhere or not at all.
bool hidden(const char* name)
{
    return name[0] == '.';
}

}  // namespace

Listing* opendir(const char* path)
{
    const int fd = open(path, OPEN_FLAGS | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    struct stat record;
    auto* listing = static_cast<Listing*>(std::malloc(sizeof(Listing)));
    if (listing == nullptr || fstat(fd, &record) != 0) {
        std::free(listing);
        close(fd);
        return nullptr;
    }
    listing->device = record.st_dev;
    listing->inode = record.st_ino;
    listing->dots_left = 2;
    if (being_listed(record.st_dev, record.st_ino)) {
        close(fd);
        listing->entries = nullptr;
    } else {
        listing->entries = raw_open(fd);
        if (listing->entries == nullptr) {
            std::free(listing);
            return nullptr;
        }
    }
    listing->enclosing = innermost;
    innermost = listing;
    return listing;
}

const char* readdir(Listing* listing)
{
    if (listing->dots_left > 0)
        return --listing->dots_left == 1 ? "." : "..";
    while (listing->entries != nullptr) {
        const char* name = raw_next(listing->entries);
        if (name == nullptr) {
            raw_close(listing->entries);
            listing->entries = nullptr;
        } else if (!hidden(name)) {
            return name;
        }
    }
    return nullptr;
}

void closedir(Listing* listing)
{
    Listing** link = &innermost;
    while (*link != listing)
        link = &(*link)->enclosing;
    *link = listing->enclosing;
    if (listing->entries != nullptr)
        raw_close(listing->entries);
    std::free(listing);
}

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
    const int fd = open(path, OPEN_FLAGS);
    if (fd < 0)
        return nullptr;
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

void assertion_failed(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "Assertion failed at %s line %d: %s\n", file, line, expression);
    // Written to the descriptor itself, past any stream, like a signal report.
    static const char abort_report[] = "Exiting due to signal SIGABRT\r\n";
    const ssize_t ignored = write(STDERR_FILENO, abort_report, sizeof abort_report - 1);
    static_cast<void>(ignored);
    std::exit(255);
}

bool flush_standard_output()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    // The reason for an earlier failed write is gone by now: call it an
    // I/O error.
    const int reason = !flushed && errno != 0 ? errno : EIO;
    std::fprintf(stderr, "Error writing standard output: %s\n", std::strerror(reason));
    return false;
}

}  // namespace host
