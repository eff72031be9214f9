// SPDX-License-Identifier: MIT
// Standard output and standard error on a console.
//
// The streams carry UTF-8, which a file or a pipe takes as it is. A console
// shows bytes in a code page of its own, and the C runtime converts what it
// writes to one by yet another; so the streams that are a console are given
// one pipe instead, both the same, so that their lines keep their order, and
// a thread writes what comes through it to the console in UTF-16, each
// character as itself. At exit the pipe is closed, and what is left in it
// is written before the process ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <windows.h>

#include "windows_host.h"

namespace host {

namespace {

constexpr DWORD CHUNK = 4096;

struct Relay {
    HANDLE console;
    HANDLE pipe;  // the end the thread reads
    HANDLE thread;
    bool output;  // which streams go through the pipe
    bool error;
};

Relay the_relay;

// How many of the bytes make whole UTF-8 sequences; the rest, at most three
// bytes of one sequence, wait for the next read. Bytes that are no UTF-8
// count as whole, and show as U+FFFD.
DWORD whole(const char* bytes, DWORD count)
{
    for (DWORD back = 1; back <= 3 && back <= count; ++back) {
        const auto unit = static_cast<unsigned char>(bytes[count - back]);
        if ((unit & 0xC0) != 0x80) {
            const DWORD length = unit >= 0xF0 ? 4 : unit >= 0xE0 ? 3 : unit >= 0xC0 ? 2 : 1;
            return length > back ? count - back : count;
        }
    }
    return count;
}

void show(const char* bytes, DWORD count)
{
    wchar_t wide[CHUNK + 3];
    const int units
        = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(count), wide, CHUNK + 3);
    DWORD written;
    if (units > 0)
        WriteConsoleW(the_relay.console, wide, static_cast<DWORD>(units), &written, nullptr);
}

DWORD WINAPI run_relay(void* /*argument*/)
{
    char bytes[CHUNK + 3];
    DWORD kept = 0;
    DWORD got;
    while (ReadFile(the_relay.pipe, bytes + kept, CHUNK, &got, nullptr) != 0 && got != 0) {
        const DWORD count = kept + got;
        const DWORD shown = whole(bytes, count);
        show(bytes, shown);
        kept = count - shown;
        std::memmove(bytes, bytes + shown, kept);
    }
    show(bytes, kept);
    return 0;
}

void end_relay()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (the_relay.output)
        _close(1);
    if (the_relay.error)
        _close(2);
    WaitForSingleObject(the_relay.thread, INFINITE);
}

bool console(DWORD which)
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Gives the descriptors of the relay's streams the pipe's writing end, and
// starts the thread; false, changing nothing, where any of it fails.
bool start_relay(HANDLE writing)
{
    const int end = _open_osfhandle(reinterpret_cast<intptr_t>(writing), _O_TEXT);
    if (end == -1) {
        CloseHandle(writing);
        return false;
    }
    const int output = the_relay.output ? _dup(1) : -1;
    const int error = the_relay.error ? _dup(2) : -1;
    bool started = (output != -1 || !the_relay.output) && (error != -1 || !the_relay.error)
        && (!the_relay.output || _dup2(end, 1) == 0) && (!the_relay.error || _dup2(end, 2) == 0);
    _close(end);
    if (started) {
        the_relay.thread = CreateThread(nullptr, 0, run_relay, nullptr, 0, nullptr);
        started = the_relay.thread != nullptr;
    }
    // Without its reader the pipe would fill and stop the walk: the
    // streams then go to the console as they did.
    for (const auto& [saved, descriptor] : {std::pair{output, 1}, std::pair{error, 2}})
        if (saved != -1) {
            if (!started)
                _dup2(saved, descriptor);
            _close(saved);
        }
    return started;
}

}  // namespace

void relay_consoles()
{
    the_relay.output = console(STD_OUTPUT_HANDLE);
    the_relay.error = console(STD_ERROR_HANDLE);
    if (!the_relay.output && !the_relay.error)
        return;
    // A handle of the relay's own: the stream's goes with its descriptor.
    const HANDLE process = GetCurrentProcess();
    const HANDLE standard = GetStdHandle(the_relay.output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    HANDLE writing;
    if (DuplicateHandle(
            process, standard, process, &the_relay.console, 0, FALSE, DUPLICATE_SAME_ACCESS)
        == 0)
        return;
    if (CreatePipe(&the_relay.pipe, &writing, nullptr, 0) == 0 || !start_relay(writing)) {
        CloseHandle(the_relay.console);
        return;
    }
    // Written as it comes, as it was to the console itself.
    if (the_relay.output)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::atexit(end_relay);
}

}  // namespace host
