// SPDX-License-Identifier: MIT
/* A FUSE file system of one file, MOUNTPOINT/image, that serves the bytes of
   BACKING, except that a read touching any of the given byte ranges fails
   with EIO, as a disk with bad blocks would:

       failing_file BACKING FIRST-LAST[,FIRST-LAST...] MOUNTPOINT [FUSE options]

   FIRST and LAST are byte offsets, both in the range. The file is opened
   for direct I/O, so no page cache stands between a read and this program:
   every read that touches a range fails, however often it is made. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_RANGES 16

struct range {
    uint64_t first, last;
};

static int backing = -1;
static struct range ranges[MAX_RANGES];
static size_t range_count;

static const char image_path[] = "/image";

static int image_getattr(const char *path, struct stat *status, struct fuse_file_info *file)
{
    (void)file;
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0555;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, image_path) != 0)
        return -ENOENT;
    struct stat record;
    if (fstat(backing, &record) != 0)
        return -errno;
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = record.st_size;
    return 0;
}

static int image_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info *file, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOTDIR;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, image_path + 1, NULL, 0, 0);
    return 0;
}

static int image_open(const char *path, struct fuse_file_info *file)
{
    if (strcmp(path, image_path) != 0)
        return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    file->direct_io = 1;
    file->keep_cache = 0;
    return 0;
}

static int image_read(const char *path, char *buffer, size_t size, off_t offset,
                      struct fuse_file_info *file)
{
    (void)path;
    (void)file;
    if (size == 0)
        return 0;
    const uint64_t first = (uint64_t)offset, last = first + size - 1;
    for (size_t i = 0; i < range_count; ++i)
        if (first <= ranges[i].last && ranges[i].first <= last)
            return -EIO;
    const ssize_t got = pread(backing, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static const struct fuse_operations operations = {
    .getattr = image_getattr,
    .readdir = image_readdir,
    .open = image_open,
    .read = image_read,
};

static int parse_ranges(char *text)
{
    for (char *item = strtok(text, ","); item != NULL; item = strtok(NULL, ",")) {
        char *end;
        if (range_count == MAX_RANGES)
            return -1;
        struct range *range = &ranges[range_count++];
        range->first = strtoull(item, &end, 10);
        if (end == item || *end != '-')
            return -1;
        const char *last = end + 1;
        range->last = strtoull(last, &end, 10);
        if (end == last || *end != '\0' || range->last < range->first)
            return -1;
    }
    return range_count > 0 ? 0 : -1;
}

int main(int argc, char *argv[])
{
    if (argc < 4 || parse_ranges(argv[2]) != 0) {
        fprintf(stderr, "usage: %s BACKING FIRST-LAST[,FIRST-LAST...] MOUNTPOINT [FUSE options]\n",
                argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    /* FUSE takes the program's name, the mount point and its options. */
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &operations, NULL);
}
