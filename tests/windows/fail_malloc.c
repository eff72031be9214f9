/* SPDX-License-Identifier: MIT */
/* Linked into a test build of the program with -Wl,--wrap=malloc, to make
   allocations fail as when storage has run out (wine has no preloading):
   FAIL_MALLOC_SIZE=N  every malloc of exactly N bytes yields no block. */
#include <stddef.h>
#include <stdlib.h>

void *__real_malloc(size_t size);
void *__wrap_malloc(size_t size);

void *__wrap_malloc(size_t size)
{
    static int read;
    static size_t fail_size;
    if (!read) {
        const char *setting = getenv("FAIL_MALLOC_SIZE");
        fail_size = setting != NULL ? strtoul(setting, NULL, 10) : 0;
        read = 1;
    }
    if (fail_size != 0 && size == fail_size)
        return NULL;
    return __real_malloc(size);
}
