/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   FindNextFileW, to make a listing fail part way, as a directory that
   vanishes or is damaged while it is read would:
   FAIL_FIND_NEXT=N  the Nth call and every later one fail with
   ERROR_FILE_CORRUPT. The program calls the function through the pointer
   that its import names; defined here, it is used instead of the import
   library's. */
#include <stdlib.h>
#include <windows.h>

typedef BOOL(WINAPI *find_next)(HANDLE, LPWIN32_FIND_DATAW);

static BOOL WINAPI failing_find_next(HANDLE search, LPWIN32_FIND_DATAW found)
{
    static find_next real;
    static long calls;
    static long fail_at = -1;
    if (fail_at < 0) {
        const char *setting = getenv("FAIL_FIND_NEXT");
        fail_at = setting != NULL ? strtol(setting, NULL, 10) : 0;
        real = (find_next)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "FindNextFileW");
    }
    if (fail_at > 0 && ++calls >= fail_at) {
        SetLastError(ERROR_FILE_CORRUPT);
        return FALSE;
    }
    return real(search, found);
}

#ifdef _WIN64
#define IMPORT_NAME "__imp_FindNextFileW"
#else
#define IMPORT_NAME "__imp__FindNextFileW@8"
#endif
find_next find_next_import __asm__(IMPORT_NAME) = failing_find_next;
