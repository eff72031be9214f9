// SPDX-License-Identifier: MIT
// The Windows host's start, its clock and the failed check.
#include <cstdio>
#include <cstdlib>
#include <windows.h>

#include "host.h"
#include "shared/clock.h"
#include "windows/ahead.h"
#include "windows_host.h"

// The start-up code must hand the arguments over as typed: no wildcard in
// them is expanded, whatever the toolchain's default.
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C runtime's name
int _dowildcard = 0;
}

namespace host {

void start()
{
    // A setting that makes no sense is refused here as on every host.
    ready_walk_ahead();
    // A drive without a medium must fail the call that touches it, not wait
    // for someone to answer a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    see_files_as_they_are();
    relay_consoles();
    write_line_ends_alone();
}

void see_files_as_they_are()
{
    // Fails, changing nothing, where there is no redirection. Once it is
    // off, a DLL loaded by name would come from the 64-bit System32: the
    // program loads none after its start.
    PVOID previous = nullptr;
    Wow64DisableWow64FsRedirection(&previous);
}

std::uint64_t clock_micros()
{
    // The performance counter, which never goes back: fine enough to tell
    // a call answered from memory from one that waited.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER ticks;
        QueryPerformanceFrequency(&ticks);
        return ticks.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(
        now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency);
}

void assertion_failed(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "Assertion failed at %s line %d: %s\n", file, line, expression);
    // Written to the handle itself, like a signal report: through the text
    // stream its line end would gain a second carriage return.
    static const char abort_report[] = "Exiting due to signal SIGABRT\r\n";
    DWORD written;
    WriteFile(
        GetStdHandle(STD_ERROR_HANDLE), abort_report, sizeof abort_report - 1, &written, nullptr);
    std::exit(255);
}

}  // namespace host
