/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   GetFileInformationByHandleEx, which reads a directory's entries, to make
   a listing fail part way, as a directory that vanishes or is damaged
   while it is read would. Here each reading gives one entry, so that the
   calls count entries: the first reading of a directory gives ".", which
   is not counted, the first counted one "..", the second the first entry
   after it, and so on.
   FAIL_LIST_NEXT=N  the Nth counted call and every later one fail with
   ERROR_FILE_CORRUPT;
   FAIL_LIST_NEXT_IN=NAME  with it, only the calls on directories named
   NAME (as CreateFileW opened them) count and fail, each directory's own:
   its Nth call and every later one. FAIL_LIST_NEXT_SAID=FILE then gets a
   line for every call that failed.
   The program calls the functions through the pointers that their
   imports name; defined here, they are used instead of the import
   library's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <winternl.h>

#include "import_slot.h"

typedef BOOL(WINAPI *read_directory)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef HANDLE(WINAPI *create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef NTSTATUS(NTAPI *query_directory)(
    HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING, BOOLEAN);
typedef ULONG(NTAPI *status_to_error)(NTSTATUS);

/* FILE_INFORMATION_CLASS's FileIdBothDirectoryInformation. */
#define ID_BOTH_DIRECTORY_INFORMATION 37
#define NO_MORE_FILES ((NTSTATUS)0x80000006L)

static long fail_at = -1;
static const char *only_in;
static const char *said;
static read_directory real_read;
static create_file real_create;
static query_directory query;
static status_to_error to_error;

/* The directories named FAIL_LIST_NEXT_IN, and the calls made on each. */
#define MOST_WATCHED 64
static struct {
    HANDLE directory;
    long calls;
} watched[MOST_WATCHED];
static int watched_count;
static SRWLOCK watched_lock = SRWLOCK_INIT;

static void set_up(void)
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    BOOL pending = FALSE;
    InitOnceBeginInitialize(&once, 0, &pending, NULL);
    if (!pending)
        return;
    const char *setting = getenv("FAIL_LIST_NEXT");
    fail_at = setting != NULL ? strtol(setting, NULL, 10) : 0;
    only_in = getenv("FAIL_LIST_NEXT_IN");
    said = getenv("FAIL_LIST_NEXT_SAID");
    const HMODULE system = GetModuleHandleA("kernel32.dll");
    real_read = (read_directory)(void (*)(void))GetProcAddress(system, "GetFileInformationByHandleEx");
    real_create = (create_file)(void (*)(void))GetProcAddress(system, "CreateFileW");
    const HMODULE nt = GetModuleHandleA("ntdll.dll");
    query = (query_directory)(void (*)(void))GetProcAddress(nt, "NtQueryDirectoryFile");
    to_error = (status_to_error)(void (*)(void))GetProcAddress(nt, "RtlNtStatusToDosError");
    InitOnceComplete(&once, 0, NULL);
}

/* Whether the path's last part, a separator after it or not, is only_in. */
static int named(LPCWSTR path)
{
    size_t end = wcslen(path);
    if (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/'))
        --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/')
        --start;
    const size_t length = strlen(only_in);
    if (end - start != length)
        return 0;
    for (size_t unit = 0; unit < length; ++unit)
        if (path[start + unit] != (wchar_t)(unsigned char)only_in[unit])
            return 0;
    return 1;
}

static HANDLE WINAPI watching_create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
    DWORD disposition, DWORD flags, HANDLE template_file)
{
    set_up();
    const HANDLE handle = real_create(path, access, share, security, disposition, flags, template_file);
    const DWORD error = GetLastError();
    if (only_in != NULL && handle != INVALID_HANDLE_VALUE) {
        AcquireSRWLockExclusive(&watched_lock);
        /* A handle closed is given again to a later open: what was counted
           for it belongs to the directory closed. */
        for (int index = 0; index < watched_count; ++index)
            if (watched[index].directory == handle)
                watched[index] = watched[--watched_count];
        if ((access & FILE_LIST_DIRECTORY) != 0 && named(path) && watched_count < MOST_WATCHED) {
            watched[watched_count].directory = handle;
            watched[watched_count].calls = 0;
            ++watched_count;
        }
        ReleaseSRWLockExclusive(&watched_lock);
    }
    SetLastError(error);
    return handle;
}

/* Whether this call on the directory is to fail. */
static int failing(HANDLE directory)
{
    static volatile LONG calls;
    if (fail_at <= 0)
        return 0;
    if (only_in == NULL)
        return InterlockedIncrement(&calls) >= fail_at;
    int fails = 0;
    AcquireSRWLockExclusive(&watched_lock);
    for (int index = 0; index < watched_count; ++index)
        if (watched[index].directory == directory)
            fails = ++watched[index].calls >= fail_at;
    ReleaseSRWLockExclusive(&watched_lock);
    return fails;
}

static BOOL WINAPI failing_read(HANDLE directory, FILE_INFO_BY_HANDLE_CLASS class, LPVOID records, DWORD size)
{
    set_up();
    const int restart = class == FileIdBothDirectoryRestartInfo;
    if (!restart && class != FileIdBothDirectoryInfo)
        return real_read(directory, class, records, size);
    if (!restart && failing(directory)) {
        if (said != NULL) {
            FILE *file = fopen(said, "a");
            if (file != NULL) {
                fputs("failed\n", file);
                fclose(file);
            }
        }
        SetLastError(ERROR_FILE_CORRUPT);
        return FALSE;
    }
    IO_STATUS_BLOCK io;
    const NTSTATUS status
        = query(directory, NULL, NULL, NULL, &io, records, size, ID_BOTH_DIRECTORY_INFORMATION, TRUE, NULL, restart);
    if (status >= 0)
        return TRUE;
    SetLastError(status == NO_MORE_FILES ? ERROR_NO_MORE_FILES : to_error(status));
    return FALSE;
}

read_directory read_import __asm__(IMPORT("GetFileInformationByHandleEx", "16")) = failing_read;
create_file create_import __asm__(IMPORT("CreateFileW", "28")) = watching_create;
