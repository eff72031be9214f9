// SPDX-License-Identifier: MIT
// A read made ahead of the walk where the system has no read that refuses
// to wait for the device: made as the probe makes it.
#include "posix_host.h"

namespace host {

ReadResult read_if_cached(
    int fd, void* buffer, std::size_t wanted, off_t offset, std::uint64_t /*volume*/)
{
    return read_at(fd, buffer, wanted, offset, true);
}

}  // namespace host
