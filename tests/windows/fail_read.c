/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   ReadFile, to make a read fail as one of a damaged disk block would:
   FAIL_READ=N  the Nth call fails with ERROR_CRC, whatever it reads; reads
   of pipes are not counted: on a console, the program's own output comes
   back through one. FAIL_READ_NAMED=NAME  every read of a file so named
   fails so, on whichever thread it is made. Every other call is the
   system's. The program calls the function through the pointer that its
   import names; defined here, it is used instead of the import library's. */
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "import_slot.h"

typedef BOOL(WINAPI *read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

static read_file real;
static long fail_at;
static wchar_t named[MAX_PATH];

static BOOL CALLBACK set_up(PINIT_ONCE once, PVOID parameter, PVOID *context)
{
    (void)once, (void)parameter, (void)context;
    const char *setting = getenv("FAIL_READ");
    fail_at = setting != NULL ? strtol(setting, NULL, 10) : 0;
    const char *name = getenv("FAIL_READ_NAMED");
    if (name != NULL)
        MultiByteToWideChar(CP_UTF8, 0, name, -1, named, MAX_PATH);
    real = (read_file)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReadFile");
    return TRUE;
}

/* Whether the file's final path ends in the name to fail. */
static int is_named(HANDLE file)
{
    wchar_t path[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(file, path, 4 * MAX_PATH, 0);
    if (named[0] == L'\0' || length == 0 || length >= 4 * MAX_PATH)
        return 0;
    const wchar_t *last = wcsrchr(path, L'\\');
    return wcscmp(last != NULL ? last + 1 : path, named) == 0;
}

static BOOL WINAPI failing_read(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD got, LPOVERLAPPED request)
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    static LONG calls;
    InitOnceExecuteOnce(&once, set_up, NULL, NULL);
    if ((GetFileType(file) != FILE_TYPE_PIPE && InterlockedIncrement(&calls) == fail_at)
        || is_named(file)) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return real(file, buffer, bytes, got, request);
}

read_file read_file_import __asm__(IMPORT("ReadFile", "20")) = failing_read;
