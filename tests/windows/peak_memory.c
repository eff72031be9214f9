/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program: PEAK_MEMORY=FILE gets, when the
   program exits, the most memory the process held at once, as the system
   counts it (GetProcessMemoryInfo's peak working set), in KiB. Wine takes
   it from Linux's peak resident set of the process (VmHWM), all its
   threads and the system's own libraries among it. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <psapi.h>

typedef BOOL(WINAPI *memory_info)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

static void report(void)
{
    const char *file = getenv("PEAK_MEMORY");
    /* Looked up, so that the build needs no import library beyond the
       program's own. */
    const memory_info query =
        (memory_info)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo");
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    if (file == NULL || query == NULL || !query(GetCurrentProcess(), &counters, sizeof counters))
        return;
    FILE *out = fopen(file, "wb");
    if (out != NULL) {
        fprintf(out, "%lu\n", (unsigned long)(counters.PeakWorkingSetSize / 1024));
        fclose(out);
    }
}

/* Before the program's own start, so that its exit runs this last. */
__attribute__((constructor)) static void watch(void)
{
    atexit(report);
}
