/* Preloaded into the program under test: every malloc of exactly
   FAIL_MALLOC_SIZE bytes yields no block, as when storage has run out. */
#include <stddef.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);

static size_t fail_size;

__attribute__((constructor)) static void read_fail_size(void)
{
    const char *text = getenv("FAIL_MALLOC_SIZE");
    if (text != NULL)
        fail_size = strtoul(text, NULL, 10);
}

void *malloc(size_t size)
{
    if (fail_size != 0 && size == fail_size)
        return NULL;
    return __libc_malloc(size);
}
