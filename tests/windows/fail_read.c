/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   ReadFile, to make a read fail as one of a damaged disk block would:
   FAIL_READ=N  the Nth call fails with ERROR_CRC, whatever it reads; every
   other call is the system's. Reads of pipes are not counted: on a console,
   the program's own output comes back through one. The program calls the function through the
   pointer that its import names; defined here, it is used instead of the
   import library's. */
#include <stdlib.h>
#include <windows.h>

typedef BOOL(WINAPI *read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

static BOOL WINAPI failing_read(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD got, LPOVERLAPPED request)
{
    static read_file real;
    static long calls;
    static long fail_at = -1;
    if (fail_at < 0) {
        const char *setting = getenv("FAIL_READ");
        fail_at = setting != NULL ? strtol(setting, NULL, 10) : 0;
        real = (read_file)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReadFile");
    }
    if (GetFileType(file) != FILE_TYPE_PIPE && ++calls == fail_at) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return real(file, buffer, bytes, got, request);
}

#ifdef _WIN64
#define IMPORT_NAME "__imp_ReadFile"
#else
#define IMPORT_NAME "__imp__ReadFile@20"
#endif
read_file read_file_import __asm__(IMPORT_NAME) = failing_read;
