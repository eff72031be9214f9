// SPDX-License-Identifier: MIT
// A read made ahead of the walk that never waits for the device, where the
// system has one (Linux: preadv2 with RWF_NOWAIT). Where the bytes are not
// in the page cache, the call begins their reading and fails with EAGAIN;
// the probe's own read then finds them there, or waits for them on the
// walking thread, so that a completed read wakes nobody who is not waiting
// for it.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/uio.h>

#include "posix_host.h"

namespace host {

namespace {

// The last volume whose file system would not read without waiting (FUSE
// and network file systems may not), so that its files are read at once
// and not asked twice each; all ones before any.
std::atomic<std::uint64_t> refusing_volume{UINT64_MAX};

}  // namespace

ReadResult read_if_cached(
    int fd, void* buffer, std::size_t wanted, off_t offset, std::uint64_t volume)
{
    if (refusing_volume.load(std::memory_order_relaxed) != volume) {
        struct iovec into = {buffer, wanted};
        const ssize_t got = preadv2(fd, &into, 1, offset, RWF_NOWAIT);
        if (got == 0 || static_cast<std::size_t>(got) == wanted)
            return {static_cast<std::size_t>(got), 0};
        if (got > 0) {
            // Part of it was in memory: the rest as the probe reads it.
            const ReadResult rest
                = read_at(fd, static_cast<char*>(buffer) + got, wanted - got, offset + got, true);
            return {static_cast<std::size_t>(got) + rest.got, rest.error};
        }
        if (errno == EAGAIN)
            return {0, EAGAIN};
        if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)
            return {0, errno};
        // What a regular file refuses, the volume's files all do; a
        // directory (a file replaced meanwhile) tells nothing of them.
        struct stat record;
        if (errno == EOPNOTSUPP && fstat(fd, &record) == 0 && S_ISREG(record.st_mode))
            refusing_volume.store(volume, std::memory_order_relaxed);
    }
    // The flag refused (an older system, a file system without it): the
    // read made at once, and with it the outcome the probe's own would have.
    return read_at(fd, buffer, wanted, offset, true);
}

}  // namespace host
