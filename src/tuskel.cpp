// SPDX-License-Identifier: MIT
// tuskel: walks the given paths depth first and reads every file found at one
// fixed offset, so that each is opened, positioned and read exactly once.
//
// Directories are listed in the host's order and walked as their entries come;
// everything else is probed. Nothing is written anywhere. The walker's own
// output is one line for a directory that cannot be listed and one for a
// path that cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "build_time.h"
#include "host.h"

namespace {

constexpr long PROBE_OFFSET = 1234;

// Kept in the binary, where `strings` finds it; nothing reads it.
[[gnu::used]] const char identification[]
    = "\nThis is tuskel development release " TUSKEL_BUILD_TIME ".\n";

struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
};
using ChildPath = std::unique_ptr<char, FreeBlock>;

void visit_path(const char* path);

void probe_file(const char* path)
{
    const host::StreamOwner stream{host::fopen(path, "rb")};
    if (!stream) {
        std::printf("Error opening %s\n", path);
        return;
    }
    unsigned char probe_byte;
    host::fseek(stream.get(), PROBE_OFFSET, SEEK_SET);
    host::fread(&probe_byte, 1, 1, stream.get());
}

// A path that is a current directory by itself (the empty path, a bare
// drive) takes its entries' names as they are; any other path gets a "/"
// unless it ends in one.
bool needs_separator(const char* path, std::size_t length)
{
    return !host::joins_without_separator(path) && path[length - 1] != '/';
}

void walk_directory(const char* path)
{
    const host::ListingOwner listing{host::opendir(path)};
    if (!listing) {
        std::printf("Permission denied: %s\n", path);
        return;
    }
    host::readdir(listing.get());  // "."
    host::readdir(listing.get());  // ".."
    // The directory's part of every child path is the same, so it is
    // measured once: the appends then know where it ends, and never search
    // for the end of a path that may be thousands of bytes long.
    const std::size_t path_length = std::strlen(path);
    const bool separator = needs_separator(path, path_length);
    while (const char* entry = host::readdir(listing.get())) {
        const std::size_t entry_length = std::strlen(entry);
        const ChildPath block{static_cast<char*>(std::malloc(path_length + entry_length + 2))};
        char* name = block.get();
        ALWAYS_ASSERT(name != NULL);
        std::strcpy(name, path);
        char* end = name + path_length;
        if (separator)
            *end++ = '/';
        std::memcpy(end, entry, entry_length + 1);
        visit_path(name);
    }
}

void visit_path(const char* path)
{
    host::Status status;
    if (host::stat(path, &status) && status.directory)
        walk_directory(path);
    else
        probe_file(path);
}

}  // namespace

int main(int argc, char* argv[])
{
    host::start();
    for (int i = 1; i < argc; ++i)
        visit_path(argv[i]);
    // A report with lines or entries missing must not pass for success.
    return host::finish();
}
