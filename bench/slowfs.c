// SPDX-License-Identifier: MIT
/* slowfs: a slow file system for the benchmark, standing for a network file
   system. It mirrors a directory read-only through FUSE and answers every
   request it serves only after a set delay, serving at most a set number at
   once, as a server or a client's slots would.

   slowfs [-f] [--count] [--log FILE] [--delay MICROSECONDS] [--at-once N] SOURCE MOUNTPOINT

   --delay (default 1000): how long each request takes, counted from the
   moment a slot is free for it; --at-once (default 64): the most requests
   served at once, the others waiting for a slot. The loop runs enough
   threads that this limit, not the library's pool, is what holds requests
   back. -f stays in the foreground; without it slowfs returns once mounted.
   --count says on standard error, at the end, how many requests it served,
   when the first and the last of them began (seconds of the system's
   clock), so that a run's time can be told apart from its start and end,
   and for how long its slots were held in all (each request from its slot
   to its answer), so that the requests in flight on average between the
   first and the last are that over the time between them.
   It ends when the file system is unmounted (umount MOUNTPOINT) or on
   SIGTERM or SIGINT.

   Nothing is cached by the kernel: entries and attributes time out at once
   (every lookup and status query is a request), file data bypasses the page
   cache (every read is a request) and directories are listed with plain
   READDIR requests, so a walk meets the delay on every call; a fresh mount
   starts with nothing known. Every request that reaches the file system
   waits: lookups, status queries, opens, reads, releases, listings, links
   read. Permissions are not checked by the kernel: the files are opened
   with slowfs's own rights, and only the user who mounted it may use it.
   Device nodes do not open (FUSE mounts them nodev). */
#define _GNU_SOURCE
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source = -1; /* the mirrored directory */
static struct timespec delay = {0, 1000000};
static unsigned at_once = 64;
static sem_t slots;
static atomic_ulong served;
/* When the first and the last request began, in µs of the system's clock. */
static atomic_ullong first_micros;
static atomic_ullong last_micros;
/* The slots' time held, in µs, and when this thread's request took its slot. */
static atomic_ullong held_micros;
static _Thread_local unsigned long long slot_taken;
/* With --log: where every request is written, and this thread's request. */
static FILE* log_file;
static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static _Thread_local const char* request_kind;
static _Thread_local const char* request_path;

static unsigned long long now_micros(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (unsigned long long)now.tv_sec * 1000000ULL + (unsigned long long)now.tv_nsec / 1000;
}

/* A request's turn: a slot, then the delay. */
static void begin(const char* kind, const char* path)
{
    request_kind = kind;
    request_path = path;
    while (sem_wait(&slots) != 0)
        ;
    if (atomic_fetch_add_explicit(&served, 1, memory_order_relaxed) == 0)
        atomic_store_explicit(&first_micros, now_micros(), memory_order_relaxed);
    slot_taken = now_micros();
    atomic_store_explicit(&last_micros, slot_taken, memory_order_relaxed);
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, NULL) == EINTR)
        ;
}

static int end(int result)
{
    const unsigned long long answered = now_micros();
    atomic_fetch_add_explicit(&held_micros, answered - slot_taken, memory_order_relaxed);
    if (log_file != NULL) {
        pthread_mutex_lock(&log_lock);
        fprintf(log_file, "%s %d %llu %llu %s\n", request_kind, (int)fuse_get_context()->pid,
            slot_taken, answered, request_path != NULL ? request_path : "-");
        pthread_mutex_unlock(&log_lock);
    }
    sem_post(&slots);
    return result;
}

/* The path below the source: "/a/b" is "a/b", "/" is ".". */
static const char* below(const char* path)
{
    return path[1] == '\0' ? "." : path + 1;
}

static int failed(void)
{
    return -errno;
}

static void* slow_init(struct fuse_conn_info* connection, struct fuse_config* config)
{
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->readdir_ino = 1;
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->auto_cache = 0;
    /* A listing with attributes would have the library look every entry up
       inside one request; plain listings keep one request a call. */
    connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    /* Lookups in one directory are not serialised by the kernel. */
    if (connection->capable & FUSE_CAP_PARALLEL_DIROPS)
        connection->want |= FUSE_CAP_PARALLEL_DIROPS;
    connection->max_background = at_once;
    connection->congestion_threshold = at_once;
    return NULL;
}

static int slow_getattr(const char* path, struct stat* status, struct fuse_file_info* file)
{
    (void)file;
    begin("getattr", path);
    return end(fstatat(source, below(path), status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed());
}

static int slow_readlink(const char* path, char* target, size_t size)
{
    begin("readlink", path);
    ssize_t length = readlinkat(source, below(path), target, size - 1);
    if (length < 0)
        return end(failed());
    target[length] = '\0';
    return end(0);
}

static int slow_open(const char* path, struct fuse_file_info* file)
{
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    begin("open", path);
    int fd = openat(source, below(path), file->flags & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0)
        return end(failed());
    file->fh = (uint64_t)fd;
    return end(0);
}

static int slow_read(
    const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    begin("read", path);
    ssize_t got = pread((int)file->fh, buffer, size, offset);
    return end(got < 0 ? failed() : (int)got);
}

static int slow_release(const char* path, struct fuse_file_info* file)
{
    begin("release", path);
    close((int)file->fh);
    return end(0);
}

static int slow_statfs(const char* path, struct statvfs* status)
{
    begin("statfs", path);
    return end(fstatvfs(source, status) == 0 ? 0 : failed());
}

/* An open directory: where the listing stands, and an entry read from it
   that did not fit in the last reply. */
struct listing {
    DIR* stream;
    off_t position;
    struct dirent* held;
};

static int slow_opendir(const char* path, struct fuse_file_info* file)
{
    begin("opendir", path);
    struct listing* listing = calloc(1, sizeof *listing);
    int fd = openat(source, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing == NULL || fd < 0 || (listing->stream = fdopendir(fd)) == NULL) {
        int error = listing == NULL ? ENOMEM : errno;
        if (fd >= 0)
            close(fd);
        free(listing);
        return end(-error);
    }
    file->fh = (uint64_t)(uintptr_t)listing;
    return end(0);
}

static int slow_readdir(const char* path, void* reply, fuse_fill_dir_t fill, off_t offset,
    struct fuse_file_info* file, enum fuse_readdir_flags flags)
{
    (void)flags;
    struct listing* listing = (struct listing*)(uintptr_t)file->fh;
    begin("readdir", path);
    if (offset != listing->position) {
        seekdir(listing->stream, offset);
        listing->position = offset;
        listing->held = NULL;
    }
    for (;;) {
        if (listing->held == NULL) {
            errno = 0;
            listing->held = readdir(listing->stream);
            if (listing->held == NULL)
                return end(errno != 0 ? failed() : 0);
        }
        struct stat status = {0};
        status.st_ino = listing->held->d_ino;
        status.st_mode = (mode_t)DTTOIF(listing->held->d_type);
        off_t next = telldir(listing->stream);
        if (fill(reply, listing->held->d_name, &status, next, 0) != 0)
            return end(0); /* the reply is full: the held entry comes first next time */
        listing->held = NULL;
        listing->position = next;
    }
}

static int slow_releasedir(const char* path, struct fuse_file_info* file)
{
    struct listing* listing = (struct listing*)(uintptr_t)file->fh;
    begin("releasedir", path);
    closedir(listing->stream);
    free(listing);
    return end(0);
}

static const struct fuse_operations operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .readlink = slow_readlink,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
    .statfs = slow_statfs,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
};

static int usage(const char* program)
{
    fprintf(stderr,
        "usage: %s [-f] [--count] [--log FILE] [--delay MICROSECONDS] [--at-once N] SOURCE "
        "MOUNTPOINT\n",
        program);
    return 2;
}

static int number(const char* text, long low, long high, long* value)
{
    char* rest;
    errno = 0;
    *value = strtol(text, &rest, 10);
    return errno == 0 && rest != text && *rest == '\0' && *value >= low && *value <= high;
}

int main(int argc, char* argv[])
{
    int foreground = 0;
    int count = 0;
    const char* paths[2];
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        long value;
        if (strcmp(argv[i], "-f") == 0) {
            foreground = 1;
        } else if (strcmp(argv[i], "--count") == 0) {
            count = 1;
        } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log_file = fopen(argv[++i], "w");
            if (log_file == NULL) {
                fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], strerror(errno));
                return 1;
            }
        } else if (strcmp(argv[i], "--delay") == 0 && i + 1 < argc
            && number(argv[i + 1], 0, 10000000, &value)) {
            delay.tv_sec = value / 1000000;
            delay.tv_nsec = value % 1000000 * 1000;
            ++i;
        } else if (strcmp(argv[i], "--at-once") == 0 && i + 1 < argc
            && number(argv[i + 1], 1, 4096, &value)) {
            at_once = (unsigned)value;
            ++i;
        } else if (argv[i][0] != '-' && given < 2) {
            paths[given++] = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (given != 2)
        return usage(argv[0]);
    source = open(paths[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source < 0) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], paths[0], strerror(errno));
        return 1;
    }
    sem_init(&slots, 0, at_once);
    char* options[] = {argv[0], "-o", "ro,fsname=slowfs,subtype=slowfs", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, options);
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, NULL);
    /* fuse_new copies the arguments it adds to into memory of their own. */
    fuse_opt_free_args(&args);
    if (fuse == NULL)
        return 1;
    int status = 1;
    if (fuse_mount(fuse, paths[1]) == 0) {
        struct fuse_session* session = fuse_get_session(fuse);
        if (fuse_set_signal_handlers(session) == 0 && fuse_daemonize(foreground) == 0) {
            /* Threads beyond the slots, for the requests that wait for
               none (forgets, interrupts) and so that the pool never fills
               before the slots do. */
            struct fuse_loop_config* loop = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(loop, at_once + 16);
            fuse_loop_cfg_set_idle_threads(loop, at_once + 16);
            status = fuse_loop_mt(fuse, loop) == 0 ? 0 : 1;
            fuse_loop_cfg_destroy(loop);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fuse);
    }
    fuse_destroy(fuse);
    if (log_file != NULL && fclose(log_file) != 0) {
        perror(argv[0]);
        status = 1;
    }
    if (count) {
        unsigned long long first = atomic_load(&first_micros);
        unsigned long long last = atomic_load(&last_micros);
        unsigned long long held = atomic_load(&held_micros);
        fprintf(stderr,
            "slowfs: %lu requests served, the first at %llu.%06llu s, the last at %llu.%06llu s, "
            "slots held for %llu.%06llu s\n",
            atomic_load(&served), first / 1000000, first % 1000000, last / 1000000, last % 1000000,
            held / 1000000, held % 1000000);
    }
    return status;
}
