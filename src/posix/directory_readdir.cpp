// SPDX-License-Identifier: MIT
// Directory reading with the C library's readdir, for hosts that offer
// nothing leaner. POSIX promises no entry types, so every entry gets a
// status query; each open directory holds the C library's buffer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "posix/ahead.h"
#include "posix_host.h"

namespace host {

struct NativeDirectory {
    Place place;
    DIR* stream;
};

NativeDirectory* native_open(const char* path, Identity* identity)
{
    Place place;
    if (!open_directory(path, identity, &place))
        return nullptr;
    auto* directory = static_cast<NativeDirectory*>(std::malloc(sizeof(NativeDirectory)));
    DIR* stream = directory != nullptr ? fdopendir(place.fd) : nullptr;
    if (stream == nullptr) {
        std::free(directory);
        close(place.fd);
        return nullptr;
    }
    *directory = {place, stream};
    return directory;
}

// readdir gives an entry only when it is delivered: nothing can be scanned
// before, so nothing goes ahead.
void top_up()
{
}

HandedAhead handed_queried_ahead(const char* /*path*/, const Lookup& /*lookup*/)
{
    return HandedAhead::none;
}

void expect_handed(
    const char* const* /*paths*/, const std::size_t* /*lengths*/, std::size_t /*count*/)
{
}

std::size_t handed_gone_ahead()
{
    return 0;
}

void let_go_of_handed_ahead()
{
}

Place* place_of(NativeDirectory* directory)
{
    return &directory->place;
}

const char* native_next(NativeDirectory* directory, bool* hidden, const char** failure)
{
    // readdir tells its end from an error only by errno.
    errno = 0;
    const struct dirent* entry = readdir(directory->stream);
    if (entry == nullptr) {
        if (errno != 0 && !removed(errno))
            *failure = std::strerror(errno);
        return nullptr;
    }
    *hidden = hidden_name(entry->d_name);
    return entry->d_name;
}

void native_close(NativeDirectory* directory)
{
    closedir(directory->stream);
    std::free(directory);
}

// Nothing is read before it is delivered, so nothing can be taken out.
bool native_take_directory(NativeDirectory* /*directory*/, unsigned /*within*/, unsigned /*from*/,
    char* /*name*/, unsigned* /*before*/, bool* /*through_link*/)
{
    return false;
}

}  // namespace host
