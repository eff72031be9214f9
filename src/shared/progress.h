// SPDX-License-Identifier: MIT
// Progress on request, the same on every host that has a way to ask for it:
// what the walk has done so far, counted where the walker's calls reach the
// host, and the one line on standard error that says so.
//
// The walker asks for a status of every path it visits, so that is where a
// line asked for since the last entry is written: at the next entry, in
// normal context, however often it was asked for in between. A host with no
// way to ask only counts, which costs a few increments an entry.
#ifndef TUSKEL_SHARED_PROGRESS_H
#define TUSKEL_SHARED_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "host.h"

namespace host::progress {

struct Counts {
    std::uint64_t paths;        // statuses asked for: arguments and entries
    std::uint64_t files;        // probes' opens, failed or not
    std::uint64_t directories;  // listings opened
    std::uint64_t reported;     // lines of the report: failed opens and listings
};

// Kept by the thread that walks, through the calls below alone.
extern Counts counts;

// Set by ask, on any thread; cleared by the line that answers it.
extern std::atomic<bool> asked;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

// Where the line goes: standard error (null), unless a program that puts
// the stream stderr to other use gives a stream of its own.
extern std::FILE* line_output;

// Notes the time the walk starts, which the line counts from.
void start_clock();

// Asks for a line at the next entry. Safe in a signal handler.
void ask();

// Writes the line for the walk at path and clears the request.
void write_line(const char* path);

// The walker asks for the status of path: the next entry it handles.
inline void visiting(const char* path)
{
    ++counts.paths;
    if (asked.load(std::memory_order_relaxed)) [[unlikely]]
        write_line(path);
}

// What a probe's open gave; null is an "Error opening" line.
inline Stream* probed(Stream* stream)
{
    ++counts.files;
    if (stream == nullptr)
        ++counts.reported;
    return stream;
}

// What a listing's open gave; null is a "Permission denied" line.
inline Listing* listed(Listing* listing)
{
    if (listing == nullptr)
        ++counts.reported;
    else
        ++counts.directories;
    return listing;
}

}  // namespace host::progress

#endif
