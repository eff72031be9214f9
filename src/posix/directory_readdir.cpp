// SPDX-License-Identifier: MIT
// Directory reading with the C library's readdir, for hosts that offer
// nothing leaner.
#include <dirent.h>
#include <unistd.h>

#include "posix_host.h"

namespace host {

// The C library's stream is the whole state.
struct NativeDirectory;

NativeDirectory* native_open(const char* path, Identity* identity)
{
    const int fd = open_directory(path, identity);
    if (fd < 0)
        return nullptr;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr)
        close(fd);
    return reinterpret_cast<NativeDirectory*>(stream);
}

const char* native_next(NativeDirectory* directory, bool* hidden)
{
    const struct dirent* entry = readdir(reinterpret_cast<DIR*>(directory));
    if (entry == nullptr)
        return nullptr;
    *hidden = hidden_name(entry->d_name);
    return entry->d_name;
}

void native_close(NativeDirectory* directory)
{
    closedir(reinterpret_cast<DIR*>(directory));
}

}  // namespace host
