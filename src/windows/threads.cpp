// SPDX-License-Identifier: MIT
// Threads for the walk ahead on Windows, and sleeping on a word with
// WaitOnAddress: the system checks the word and sleeps in one call, so no
// wake-up is lost between the two. It is looked up, not imported, so that
// the program needs no DLL but kernel32's and the C library's; where it is
// missing (before Windows 8), no thread starts and the walk makes every
// call itself.
#include <windows.h>

#include "shared/jobs_setting.h"
#include "shared/work_queue.h"
#include "windows_host.h"

namespace host {

namespace {

// A worker makes system calls and little else: the stack is reserved, not
// committed, at this size.
constexpr SIZE_T STACK_SIZE = SIZE_T{256} * 1024;

HANDLE threads[MOST_JOBS];
unsigned started = 0;

struct Start {
    void (*body)(void*);
    void* argument;
};
Start starts[MOST_JOBS];

DWORD WINAPI run(void* start)
{
    const Start* what = static_cast<const Start*>(start);
    // A worker looks files up as the walking thread does: the system
    // directory not redirected, whatever this build's width.
    see_files_as_they_are();
    what->body(what->argument);
    return 0;
}

static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned), "a word to wait on is plain");

using WaitOnAddressFunction = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressFunction = void(WINAPI*)(void*);

struct Sleeping {
    WaitOnAddressFunction wait;
    WakeByAddressFunction wake_one;
    WakeByAddressFunction wake_all;
};

// Looked up once, by the walking thread, before the first worker starts.
const Sleeping& sleeping()
{
    static const Sleeping functions = [] {
        const HMODULE system = GetModuleHandleW(L"kernelbase.dll");
        if (system == nullptr)
            return Sleeping{};
        const auto find = [system](const char* name) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how a DLL's function is
            // had
            return reinterpret_cast<void (*)()>(GetProcAddress(system, name));
        };
        return Sleeping{reinterpret_cast<WaitOnAddressFunction>(find("WaitOnAddress")),
            reinterpret_cast<WakeByAddressFunction>(find("WakeByAddressSingle")),
            reinterpret_cast<WakeByAddressFunction>(find("WakeByAddressAll"))};
    }();
    return functions;
}

}  // namespace

bool start_thread(void (*body)(void*), void* argument)
{
    const Sleeping& functions = sleeping();
    if (started == MOST_JOBS || functions.wait == nullptr || functions.wake_one == nullptr
        || functions.wake_all == nullptr)
        return false;
    starts[started] = {body, argument};
    const HANDLE thread = CreateThread(
        nullptr, STACK_SIZE, run, &starts[started], STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    threads[started++] = thread;
    return true;
}

void join_threads()
{
    for (unsigned thread = 0; thread < started; ++thread) {
        WaitForSingleObject(threads[thread], INFINITE);
        CloseHandle(threads[thread]);
    }
    started = 0;
}

void sleep_while(const std::atomic<unsigned>* word, unsigned seen)
{
    // A change or a wake-up ends the sleep, and so may nothing at all; the
    // caller looks again.
    sleeping().wait(const_cast<std::atomic<unsigned>*>(word), &seen, sizeof seen, INFINITE);
}

void sleep_while_at_most(const std::atomic<unsigned>* word, unsigned seen, std::uint64_t micros)
{
    // In whole milliseconds, at least one.
    const auto millis = static_cast<DWORD>(micros < 1000 ? 1 : micros / 1000);
    sleeping().wait(const_cast<std::atomic<unsigned>*>(word), &seen, sizeof seen, millis);
}

void wake_sleepers(const std::atomic<unsigned>* word, unsigned count)
{
    // Those woken beyond the count find nothing and sleep again.
    auto* address = const_cast<std::atomic<unsigned>*>(word);
    if (count == 1)
        sleeping().wake_one(address);
    else if (count != 0)
        sleeping().wake_all(address);
}

}  // namespace host
