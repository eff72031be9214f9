// SPDX-License-Identifier: MIT
/* Preloaded into the program under test to make allocations fail, as when
   storage has run out:
   FAIL_MALLOC_SIZE=N  every malloc of exactly N bytes yields no block;
   FAIL_MALLOC_NTH=K   the K-th malloc of the run yields no block;
   MALLOC_COUNT_FILE=F the number of mallocs made is written to F at exit.
   Threads may allocate at once: each call takes a number of its own. */
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

/* Written without a stream, whose buffer would be one more malloc, and one
   that may be the one to fail. */
__attribute__((destructor)) static void write_count(void)
{
    const char *name = getenv("MALLOC_COUNT_FILE");
    if (name == NULL)
        return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", __atomic_load_n(&calls, __ATOMIC_RELAXED));
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        if (write(out, text, (size_t)length) != length)
            perror(name);
        close(out);
    }
}

void *malloc(size_t size)
{
    const unsigned long call = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
    if ((fail_size != 0 && size == fail_size) || call == fail_nth)
        return NULL;
    return __libc_malloc(size);
}
