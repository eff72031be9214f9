// SPDX-License-Identifier: MIT
// The progress line: "tuskel: 1,204,311 paths, 1,093,118 files, 111,193
// directories, 12 reported, 3m41s; at PATH", numbers grouped by commas
// whatever the locale, the path as the report prints it.
#include <cstdio>

#include "shared/clock.h"
#include "shared/progress.h"

namespace host::progress {

Counts counts = {0, 0, 0, 0};
std::FILE* line_output = nullptr;
std::atomic<bool> asked{false};

namespace {

// On the host's clock: steady_clock would bring in the C++ runtime
// library, which nothing else needs, and a megabyte and a half of memory
// with it.
std::uint64_t started = 0;

// Room for the largest count, 20 digits and 6 commas, and the end.
constexpr int GROUPED_SIZE = 27;

// Writes number into text, grouped in threes from the right by commas.
void group(std::uint64_t number, char (&text)[GROUPED_SIZE])
{
    char reversed[GROUPED_SIZE];
    int length = 0;
    int digits = 0;
    do {
        if (digits != 0 && digits % 3 == 0)
            reversed[length++] = ',';
        reversed[length++] = static_cast<char>('0' + number % 10);
        number /= 10;
        ++digits;
    } while (number != 0);
    for (int i = 0; i < length; ++i)
        text[i] = reversed[length - 1 - i];
    text[length] = '\0';
}

// The whole seconds since the start: "41s", "3m41s", "1h03m41s".
void elapsed(char (&text)[GROUPED_SIZE])
{
    const auto seconds = static_cast<long long>((clock_micros() - started) / 1000000);
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const long long rest = seconds % 60;
    if (hours != 0)
        std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", hours, minutes, rest);
    else if (minutes != 0)
        std::snprintf(text, sizeof text, "%lldm%02llds", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%llds", rest);
}

}  // namespace

void start_clock()
{
    started = clock_micros();
}

void ask()
{
    asked.store(true, std::memory_order_relaxed);
}

void write_line(const char* path)
{
    // Cleared first: a request that comes while the line is written gets
    // the next entry's.
    asked.store(false, std::memory_order_relaxed);
    char paths[GROUPED_SIZE];
    char files[GROUPED_SIZE];
    char directories[GROUPED_SIZE];
    char reported[GROUPED_SIZE];
    char time[GROUPED_SIZE];
    group(counts.paths, paths);
    group(counts.files, files);
    group(counts.directories, directories);
    group(counts.reported, reported);
    elapsed(time);
    // Standard error is unbuffered: one call, so that the C library writes
    // the line in one piece where it can.
    std::fprintf(line_output != nullptr ? line_output : stderr,
        "tuskel: %s paths, %s files, %s directories, %s reported, %s; at %s\n", paths, files,
        directories, reported, time, path);
}

}  // namespace host::progress
