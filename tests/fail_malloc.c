// SPDX-License-Identifier: MIT
/* Preloaded into the program under test to make allocations fail, as when
   storage has run out:
   FAIL_MALLOC_SIZE=N  every malloc of exactly N bytes yields no block;
   FAIL_MALLOC_NTH=K   the K-th malloc of the run yields no block;
   MALLOC_COUNT_FILE=F the number of mallocs made is written to F at exit. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);

static size_t fail_size;
static unsigned long fail_nth;
static unsigned long calls;

__attribute__((constructor)) static void read_settings(void)
{
    const char *size = getenv("FAIL_MALLOC_SIZE");
    const char *nth = getenv("FAIL_MALLOC_NTH");
    if (size != NULL)
        fail_size = strtoul(size, NULL, 10);
    if (nth != NULL)
        fail_nth = strtoul(nth, NULL, 10);
}

__attribute__((destructor)) static void write_count(void)
{
    const char *name = getenv("MALLOC_COUNT_FILE");
    FILE *out = name != NULL ? fopen(name, "w") : NULL;
    if (out != NULL) {
        fprintf(out, "%lu\n", calls);
        fclose(out);
    }
}

void *malloc(size_t size)
{
    ++calls;
    if ((fail_size != 0 && size == fail_size) || calls == fail_nth)
        return NULL;
    return __libc_malloc(size);
}
