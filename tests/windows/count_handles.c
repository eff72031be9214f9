/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   CreateFileW, FindFirstFileExW, CloseHandle and FindClose, to count the
   handles of files, directories and searches that the program holds at
   once, on all its threads: COUNT_HANDLES=FILE gets the most it held, as
   a number, when the program exits. COUNT_HANDLES_PAUSE=MS makes the first
   open of a file for reading on a thread other than the walk's take that
   much longer, as a worker's call may on a loaded machine. As in
   fail_list_next.c, the program calls each function through the pointer
   that its import names. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "import_slot.h"

typedef HANDLE(WINAPI *create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef HANDLE(WINAPI *find_first)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
typedef BOOL(WINAPI *close_handle)(HANDLE);

#define MOST_HELD 8192

static SRWLOCK lock = SRWLOCK_INIT;
static HANDLE held[MOST_HELD];
static long holding, most, overflowed;

/* The thread that runs the program's start, which walks. */
static DWORD main_thread;
__attribute__((constructor)) static void note_main_thread(void)
{
    main_thread = GetCurrentThreadId();
}

static void *real(const char *name)
{
    return (void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static void report(void)
{
    const char *file = getenv("COUNT_HANDLES");
    FILE *out = file != NULL ? fopen(file, "wb") : NULL;
    if (out != NULL) {
        /* A table too small says so rather than count short. */
        fprintf(out, overflowed ? "overflowed\n" : "%ld\n", most);
        fclose(out);
    }
}

static void taken(HANDLE handle)
{
    static int registered;
    if (handle == INVALID_HANDLE_VALUE)
        return;
    AcquireSRWLockExclusive(&lock);
    if (!registered) {
        registered = 1;
        atexit(report);
    }
    long free_place = -1;
    for (long i = 0; i < MOST_HELD && free_place < 0; ++i)
        if (held[i] == NULL)
            free_place = i;
    if (free_place < 0)
        overflowed = 1;
    else
        held[free_place] = handle;
    if (++holding > most)
        most = holding;
    ReleaseSRWLockExclusive(&lock);
}

static void let_go(HANDLE handle)
{
    AcquireSRWLockExclusive(&lock);
    for (long i = 0; i < MOST_HELD; ++i)
        if (held[i] == handle) {
            held[i] = NULL;
            --holding;
            break;
        }
    ReleaseSRWLockExclusive(&lock);
}

static HANDLE WINAPI counted_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
    DWORD disposition, DWORD flags, HANDLE template_file)
{
    static create_file call;
    if (call == NULL)
        call = (create_file)real("CreateFileW");
    static LONG paused;
    const char *pause = getenv("COUNT_HANDLES_PAUSE");
    if (pause != NULL && *pause != '\0' && (access & GENERIC_READ) != 0 && GetCurrentThreadId() != main_thread
        && InterlockedExchange(&paused, 1) == 0)
        Sleep((DWORD)atol(pause));
    HANDLE handle = call(name, access, share, security, disposition, flags, template_file);
    const DWORD error = GetLastError();
    taken(handle);
    SetLastError(error);
    return handle;
}

static HANDLE WINAPI counted_find_first(
    LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID found, FINDEX_SEARCH_OPS ops, LPVOID filter, DWORD flags)
{
    static find_first call;
    if (call == NULL)
        call = (find_first)real("FindFirstFileExW");
    HANDLE handle = call(name, level, found, ops, filter, flags);
    const DWORD error = GetLastError();
    taken(handle);
    SetLastError(error);
    return handle;
}

static BOOL WINAPI counted_close_handle(HANDLE handle)
{
    static close_handle call;
    if (call == NULL)
        call = (close_handle)real("CloseHandle");
    let_go(handle);
    return call(handle);
}

static BOOL WINAPI counted_find_close(HANDLE handle)
{
    static close_handle call;
    if (call == NULL)
        call = (close_handle)real("FindClose");
    let_go(handle);
    return call(handle);
}

create_file create_file_import __asm__(IMPORT("CreateFileW", "28")) = counted_create_file;
find_first find_first_import __asm__(IMPORT("FindFirstFileExW", "24")) = counted_find_first;
close_handle close_handle_import __asm__(IMPORT("CloseHandle", "4")) = counted_close_handle;
close_handle find_close_import __asm__(IMPORT("FindClose", "4")) = counted_find_close;
