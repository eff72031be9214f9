/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program in place of the system's
   FindNextFileW, to make a listing fail part way, as a directory that
   vanishes or is damaged while it is read would:
   FAIL_FIND_NEXT=N  the Nth call and every later one fail with
   ERROR_FILE_CORRUPT;
   FAIL_FIND_NEXT_IN=NAME  with it, only the calls on the searches of
   directories named NAME count and fail, each search's own: its Nth
   call and every later one. FAIL_FIND_NEXT_SAID=FILE then gets a line
   for every call that failed.
   The program calls the functions through the pointers that their
   imports name; defined here, they are used instead of the import
   library's. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

typedef BOOL(WINAPI *find_next)(HANDLE, LPWIN32_FIND_DATAW);
typedef HANDLE(WINAPI *find_first)(
    LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);

static long fail_at = -1;
static const char *only_in;
static const char *said;
static find_next real_next;
static find_first real_first;

/* The searches of directories named FAIL_FIND_NEXT_IN, and the calls made
   on each. */
#define MOST_WATCHED 64
static struct {
    HANDLE search;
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
    const char *setting = getenv("FAIL_FIND_NEXT");
    fail_at = setting != NULL ? strtol(setting, NULL, 10) : 0;
    only_in = getenv("FAIL_FIND_NEXT_IN");
    said = getenv("FAIL_FIND_NEXT_SAID");
    const HMODULE system = GetModuleHandleA("kernel32.dll");
    real_next = (find_next)(void (*)(void))GetProcAddress(system, "FindNextFileW");
    real_first = (find_first)(void (*)(void))GetProcAddress(system, "FindFirstFileExW");
    InitOnceComplete(&once, 0, NULL);
}

/* Whether the pattern searches a directory named only_in: it ends in
   \NAME\ and a last part. */
static int in_named(LPCWSTR pattern)
{
    const wchar_t *last = wcsrchr(pattern, L'\\');
    if (last == NULL)
        return 0;
    const wchar_t *name = last;
    while (name > pattern && name[-1] != L'\\')
        --name;
    const size_t length = strlen(only_in);
    if ((size_t)(last - name) != length)
        return 0;
    for (size_t unit = 0; unit < length; ++unit)
        if (name[unit] != (wchar_t)(unsigned char)only_in[unit])
            return 0;
    return 1;
}

static HANDLE WINAPI watching_find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
    FINDEX_SEARCH_OPS operation, LPVOID filter, DWORD flags)
{
    set_up();
    const HANDLE search = real_first(pattern, level, found, operation, filter, flags);
    if (only_in != NULL && search != INVALID_HANDLE_VALUE) {
        AcquireSRWLockExclusive(&watched_lock);
        /* A handle closed is given again to a later search: what was
           counted for it belongs to the search closed. */
        for (int index = 0; index < watched_count; ++index)
            if (watched[index].search == search)
                watched[index] = watched[--watched_count];
        if (in_named(pattern) && watched_count < MOST_WATCHED) {
            watched[watched_count].search = search;
            watched[watched_count].calls = 0;
            ++watched_count;
        }
        ReleaseSRWLockExclusive(&watched_lock);
    }
    return search;
}

/* Whether this call on the search is to fail. */
static int failing(HANDLE search)
{
    static volatile LONG calls;
    if (fail_at <= 0)
        return 0;
    if (only_in == NULL)
        return InterlockedIncrement(&calls) >= fail_at;
    int fails = 0;
    AcquireSRWLockExclusive(&watched_lock);
    for (int index = 0; index < watched_count; ++index)
        if (watched[index].search == search)
            fails = ++watched[index].calls >= fail_at;
    ReleaseSRWLockExclusive(&watched_lock);
    return fails;
}

static BOOL WINAPI failing_find_next(HANDLE search, LPWIN32_FIND_DATAW found)
{
    set_up();
    if (!failing(search))
        return real_next(search, found);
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

#ifdef _WIN64
#define NEXT_IMPORT "__imp_FindNextFileW"
#define FIRST_IMPORT "__imp_FindFirstFileExW"
#else
#define NEXT_IMPORT "__imp__FindNextFileW@8"
#define FIRST_IMPORT "__imp__FindFirstFileExW@24"
#endif
find_next find_next_import __asm__(NEXT_IMPORT) = failing_find_next;
find_first find_first_import __asm__(FIRST_IMPORT) = watching_find_first;
