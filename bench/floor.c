/* The floor for tuskel's walk: the same system calls in the same order on
   the same full paths, with nothing around them. Per path a stat; per
   directory open, getdents64 until the end, close; per other path open, one
   read of one byte at offset 1234 and close (built with -DSEEK_THEN_READ: an
   lseek and a read in place of the positioned read). Names that begin with a
   dot are skipped. No loop check: the benchmark trees have no loops. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void visit(char *path, size_t length);

static void probe(const char *path)
{
    char byte;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        printf("Error opening %s\n", path);
        return;
    }
#ifdef SEEK_THEN_READ
    lseek(fd, 1234, SEEK_SET);
    if (read(fd, &byte, 1) < 0) {
    }
#else
    if (pread(fd, &byte, 1, 1234) < 0) {
    }
#endif
    close(fd);
}

static void walk(char *path, size_t length)
{
    enum { RECORDS = 32768 }; /* on the heap: a deep chain would overflow the stack */
    char *records;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("Permission denied: %s\n", path);
        return;
    }
    records = malloc(RECORDS);
    for (; records != NULL;) {
        ssize_t got = getdents64(fd, records, RECORDS);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            struct dirent64 *record = (struct dirent64 *)(records + at);
            at += record->d_reclen;
            if (record->d_name[0] == '.')
                continue;
            size_t name_length = strlen(record->d_name);
            size_t child_length = length + 1 + name_length;
            if (child_length >= 4096)
                continue;
            path[length] = '/';
            memcpy(path + length + 1, record->d_name, name_length + 1);
            visit(path, child_length);
            path[length] = '\0';
        }
    }
    free(records);
    close(fd);
}

static void visit(char *path, size_t length)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode))
        walk(path, length);
    else
        probe(path);
}

int main(int argc, char *argv[])
{
    static char path[4096];
    for (int i = 1; i < argc; ++i) {
        size_t length = strlen(argv[i]);
        if (length >= sizeof path)
            continue;
        memcpy(path, argv[i], length + 1);
        visit(path, length);
    }
    return 0;
}
