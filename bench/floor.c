// SPDX-License-Identifier: MIT
/* The floors for tuskel's walk: the fewest system calls that give the same
   outcomes as tuskel, with nothing around them.

   floor ROOT...: the floor. Calls are made relative to the open directory's
   descriptor with the entry's name (fstatat, openat). A status query is made
   only where getdents64's d_type does not already say regular file or
   directory (links, DT_UNKNOWN). Every directory opened gets an fstat: its
   device and inode are the loop check, which ends the walk of a directory
   that is already being walked further up; a walk without it does not end on
   a looping tree, so it would not have the same outcomes. Below a directory
   reached through a symbolic link, calls go back to full paths: only a
   full-path lookup fails where the links passed on the way add up to more
   than the kernel follows (40), and that failure is an outcome too. On the
   benchmark's trees about 2 % of the paths lie below such a link. The root
   is taken as given; the benchmark's roots pass through no link.

   floor --paths ROOT...: the path floor, the walk tuskel made before it
   looked up relative to open directories: a status query per path, every
   call on the full path, and no loop check (the benchmark's trees have no
   loops).

   Both: per directory open, getdents64 into a block of 32 KiB until the end,
   close; per other path open, one pread of one byte at offset 1234 (a read
   where the path has no position), close. Names that begin with a dot are
   skipped; a path of 4096 bytes or more fails without a system call; the
   messages on standard output are tuskel's. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_LIMIT = 4096, RECORDS = 32768, PROBE_OFFSET = 1234 };

static const int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/* A directory being walked, on the chain of those that enclose it. */
struct level {
    const struct level* enclosing;
    dev_t device;
    ino_t inode;
};

static bool by_paths; /* the path floor */
static int exit_status;

static void visit(int at, const char* lookup, char* path, size_t length, unsigned char type,
    const struct level* enclosing, bool relative);

static void probe(int at, const char* lookup, const char* path)
{
    char byte;
    int fd = openat(at, lookup, OPEN_FLAGS);
    if (fd < 0) {
        printf("Error opening %s\n", path);
        return;
    }
    ssize_t got = pread(fd, &byte, 1, PROBE_OFFSET);
    if (got < 0 && errno == ESPIPE)
        got = read(fd, &byte, 1);
    (void)got;
    close(fd);
}

static bool being_walked(const struct level* level, dev_t device, ino_t inode)
{
    for (; level != NULL; level = level->enclosing)
        if (level->device == device && level->inode == inode)
            return true;
    return false;
}

/* Walks the directory at lookup; path is its full path, of length bytes, in
   a buffer that its children's paths extend. */
static void walk(int at, const char* lookup, char* path, size_t length,
    const struct level* enclosing, bool relative)
{
    struct level here = {enclosing, 0, 0};
    struct stat status;
    int fd = openat(at, lookup, OPEN_FLAGS | O_DIRECTORY);
    if (fd >= 0 && !by_paths && fstat(fd, &status) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        printf("Permission denied: %s\n", path);
        return;
    }
    if (!by_paths) {
        if (being_walked(enclosing, status.st_dev, status.st_ino)) {
            close(fd);
            return;
        }
        here.device = status.st_dev;
        here.inode = status.st_ino;
    }
    /* On the heap: a deep chain would overflow the stack. */
    char* records = malloc(RECORDS);
    if (records == NULL)
        abort();
    const size_t separator = length != 0 && path[length - 1] != '/';
    for (;;) {
        ssize_t got = getdents64(fd, records, RECORDS);
        if (got == 0)
            break;
        if (got < 0) {
            fprintf(stderr, "Error reading directory %s: %s\n", path, strerror(errno));
            exit_status = 1;
            break;
        }
        for (ssize_t at_record = 0; at_record < got;) {
            struct dirent64* record = (struct dirent64*)(records + at_record);
            at_record += record->d_reclen;
            const char* name = record->d_name;
            if (name[0] == '.')
                continue;
            size_t name_length = strlen(name);
            size_t child_length = length + separator + name_length;
            if (child_length >= PATH_LIMIT) {
                printf("Error opening %s%s%s\n", path, separator ? "/" : "", name);
                continue;
            }
            if (separator)
                path[length] = '/';
            memcpy(path + length + separator, name, name_length + 1);
            visit(relative ? fd : AT_FDCWD, relative ? name : path, path, child_length,
                record->d_type, &here, relative);
            path[length] = '\0';
        }
    }
    free(records);
    close(fd);
}

static void visit(int at, const char* lookup, char* path, size_t length, unsigned char type,
    const struct level* enclosing, bool relative)
{
    bool directory;
    if (!by_paths && (type == DT_DIR || type == DT_REG)) {
        directory = type == DT_DIR;
    } else {
        struct stat status;
        directory = fstatat(at, lookup, &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    if (directory)
        walk(at, lookup, path, length, enclosing, relative && type != DT_LNK);
    else
        probe(at, lookup, path);
}

int main(int argc, char* argv[])
{
    static char path[PATH_LIMIT];
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--paths") == 0) {
        by_paths = true;
        first = 2;
    }
    /* What tuskel does at start: a deep tree holds a descriptor per level,
       and a probe of the controlling terminal must not stop the walk. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    signal(SIGTTIN, SIG_IGN);
    for (int i = first; i < argc; ++i) {
        size_t length = strlen(argv[i]);
        if (length >= sizeof path) {
            printf("Error opening %s\n", argv[i]);
            continue;
        }
        memcpy(path, argv[i], length + 1);
        visit(AT_FDCWD, path, path, length, DT_UNKNOWN, NULL, !by_paths);
    }
    return exit_status;
}
