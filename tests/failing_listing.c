// SPDX-License-Identifier: MIT
/* A FUSE file system whose one large directory cannot be listed to its end,
   as a network file system failing a request, and whose every request is
   answered late, so that a walk ahead has time to go ahead:

       failing_listing COUNT FAIL_AT DELAY MOUNTPOINT [FUSE options]

   It holds a/, twenty files of 2,000 bytes; d/, COUNT symbolic links to
   nowhere with names 80 bytes long; and z, one more such link. A request
   for the entries of d/ whose answer would reach the entry numbered FAIL_AT
   (from 0) fails with EIO, so how many entries a request brings, and where
   the next one begins, is the size of the read that asked for it (with
   names of 80 bytes, a read of 32 KiB ends one entry further on than two
   of 16 KiB). Every request waits DELAY microseconds first. Nothing is
   cached: entries, attributes and listings are asked for each time. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define FILES 20
#define FILE_SIZE 2000
#define NAME_LENGTH 80

static long count, fail_at, delay;

static void wait_a_while(void)
{
    if (delay > 0)
        usleep((useconds_t)delay);
}

/* The name of d/'s entry number `index`, NAME_LENGTH bytes. */
static void link_name(long index, char name[NAME_LENGTH + 1])
{
    snprintf(name, NAME_LENGTH + 1, "%03ld", index);
    memset(name + 3, 'n', NAME_LENGTH - 3);
    name[NAME_LENGTH] = '\0';
}

/* Whether `name` is one of d/'s entries. */
static int is_link_name(const char *name)
{
    char *end;
    const long index = strtol(name, &end, 10);
    if (end != name + 3 || index < 0 || index >= count)
        return 0;
    char expected[NAME_LENGTH + 1];
    link_name(index, expected);
    return strcmp(name, expected) == 0;
}

/* Whether `name` is one of a/'s files. */
static int is_file_name(const char *name)
{
    char *end;
    const long index = strtol(name + 1, &end, 10);
    return name[0] == 'f' && end != name + 1 && *end == '\0' && index >= 0 && index < FILES;
}

static void *listing_init(struct fuse_conn_info *connection, struct fuse_config *config)
{
    /* Plain listings, so that their requests are sized by the reads alone. */
    connection->want &= ~FUSE_CAP_READDIRPLUS;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    return NULL;
}

static int listing_getattr(const char *path, struct stat *status, struct fuse_file_info *file)
{
    (void)file;
    wait_a_while();
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0 || strcmp(path, "/a") == 0 || strcmp(path, "/d") == 0) {
        status->st_mode = S_IFDIR | 0555;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/z") == 0 || (strncmp(path, "/d/", 3) == 0 && is_link_name(path + 3))) {
        status->st_mode = S_IFLNK | 0777;
        status->st_nlink = 1;
        status->st_size = 7;
        return 0;
    }
    if (strncmp(path, "/a/", 3) == 0 && is_file_name(path + 3)) {
        status->st_mode = S_IFREG | 0444;
        status->st_nlink = 1;
        status->st_size = FILE_SIZE;
        return 0;
    }
    return -ENOENT;
}

static int listing_readlink(const char *path, char *buffer, size_t size)
{
    (void)path;
    wait_a_while();
    snprintf(buffer, size, "nowhere");
    return 0;
}

/* Fills from entry `offset` on (0 and 1 are "." and ".."), each entry's
   offset the number of the one after it, until the request's buffer is
   full; false when entry `fail_from` of the names (none if negative) was
   to go in. */
static int fill_from(void *buffer, fuse_fill_dir_t fill, off_t offset, long names,
                     void (*name_of)(long, char *), long fail_from)
{
    char name[NAME_LENGTH + 1];
    for (long at = offset; at < names + 2; ++at) {
        if (fail_from >= 0 && at - 2 == fail_from)
            return 0;
        if (at < 2)
            strcpy(name, at == 0 ? "." : "..");
        else
            name_of(at - 2, name);
        if (fill(buffer, name, NULL, at + 1, 0) != 0)
            break;
    }
    return 1;
}

static void root_name(long index, char *name)
{
    strcpy(name, index == 0 ? "a" : index == 1 ? "d" : "z");
}

static void file_name(long index, char *name)
{
    sprintf(name, "f%ld", index);
}

static int listing_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                           struct fuse_file_info *file, enum fuse_readdir_flags flags)
{
    (void)file;
    (void)flags;
    wait_a_while();
    if (strcmp(path, "/") == 0)
        return fill_from(buffer, fill, offset, 3, root_name, -1) ? 0 : -EIO;
    if (strcmp(path, "/a") == 0)
        return fill_from(buffer, fill, offset, FILES, file_name, -1) ? 0 : -EIO;
    if (strcmp(path, "/d") == 0)
        return fill_from(buffer, fill, offset, count, link_name, fail_at) ? 0 : -EIO;
    return -ENOTDIR;
}

static int listing_open(const char *path, struct fuse_file_info *file)
{
    (void)file;
    wait_a_while();
    if (strncmp(path, "/a/", 3) != 0 || !is_file_name(path + 3))
        return -ENOENT;
    return 0;
}

static int listing_read(const char *path, char *buffer, size_t size, off_t offset,
                        struct fuse_file_info *file)
{
    (void)path;
    (void)file;
    wait_a_while();
    if (offset >= FILE_SIZE)
        return 0;
    if (size > (size_t)(FILE_SIZE - offset))
        size = (size_t)(FILE_SIZE - offset);
    memset(buffer, 'x', size);
    return (int)size;
}

static const struct fuse_operations operations = {
    .init = listing_init,
    .getattr = listing_getattr,
    .readlink = listing_readlink,
    .readdir = listing_readdir,
    .open = listing_open,
    .read = listing_read,
};

/* A whole number from 0 to 999, or -1. */
static long number(const char *text)
{
    char *end;
    const long value = strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= 999 ? value : -1;
}

int main(int argc, char *argv[])
{
    char *end;
    if (argc >= 5) {
        count = number(argv[1]);
        fail_at = number(argv[2]);
        delay = strtol(argv[3], &end, 10);
    }
    if (argc < 5 || count < 0 || fail_at < 0 || *end != '\0' || delay < 0) {
        fprintf(stderr, "usage: %s COUNT FAIL_AT DELAY MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    /* FUSE takes the program's name, the mount point and its options. */
    argv[3] = argv[0];
    return fuse_main(argc - 3, argv + 3, &operations, NULL);
}
