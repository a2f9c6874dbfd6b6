/* tests/e2e/support/disk_faults.c -- a disk that is slow or fails, put
 * under a dynamically linked program (the door built with fault points, the
 * sysop tool) with LD_PRELOAD, so that the end-to-end tests can meet what a
 * real slow or failing disk does without one:
 *
 *   VEXOGRAPH_SLOW_SYNC_MS=30     every fsync and fdatasync takes 30 ms more
 *   VEXOGRAPH_FAILING_CALLS=fsync@VEXOGRAM.LOG=EIO,unlink@VEXOGRAM.RDO=EIO
 *                                 each such call on a file of that name (its
 *                                 last path component, for a descriptor the
 *                                 file it is open on) fails with that errno
 *
 * Calls named: write, pwrite, fsync, ftruncate, unlink (unlink and unlinkat),
 * rename (rename and renameat). Errors named: EIO, ENOSPC, EDQUOT, EPERM. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* lastComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* The errno the list gives `call` on a file named `name`, or 0. */
static int failureFor(const char* call, const char* name) {
    const char* list = getenv("VEXOGRAPH_FAILING_CALLS");
    if (list == NULL || name == NULL) return 0;
    const size_t callLength = strlen(call);
    for (const char* at = list; *at != '\0';) {
        const char* end = strchr(at, ',');
        if (end == NULL) end = at + strlen(at);
        const char* sign = memchr(at, '@', (size_t)(end - at));
        const char* equals = sign != NULL ? memchr(sign, '=', (size_t)(end - sign)) : NULL;
        if (equals != NULL && (size_t)(sign - at) == callLength && strncmp(at, call, callLength) == 0 &&
            (size_t)(equals - sign - 1) == strlen(name) && strncmp(sign + 1, name, strlen(name)) == 0) {
            static const struct { const char* name; int value; } errors[] = {
                {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EPERM", EPERM}};
            for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i)
                if ((size_t)(end - equals - 1) == strlen(errors[i].name) &&
                    strncmp(equals + 1, errors[i].name, strlen(errors[i].name)) == 0)
                    return errors[i].value;
            return EIO;
        }
        at = *end == ',' ? end + 1 : end;
    }
    return 0;
}

/* The last component of what `descriptor` is open on, in `name`. */
static const char* nameOf(int descriptor, char* name, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t n = readlink(link, name, size - 1);
    if (n < 0) return NULL;
    name[n] = '\0';
    return lastComponent(name);
}

static int failsOnDescriptor(const char* call, int descriptor) {
    if (getenv("VEXOGRAPH_FAILING_CALLS") == NULL) return 0;
    char name[4096];
    return failureFor(call, nameOf(descriptor, name, sizeof name));
}

static void slowSync(void) {
    const char* ms = getenv("VEXOGRAPH_SLOW_SYNC_MS");
    if (ms == NULL) return;
    const long value = strtol(ms, NULL, 10);
    struct timespec pause = {value / 1000, (value % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

int fsync(int descriptor) {
    slowSync();
    const int error = failsOnDescriptor("fsync", descriptor);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int), "fsync")(descriptor);
}

int fdatasync(int descriptor) {
    slowSync();
    const int error = failsOnDescriptor("fsync", descriptor);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int), "fdatasync")(descriptor);
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
    const int error = failsOnDescriptor("write", descriptor);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(ssize_t (*)(int, const void*, size_t), "write")(descriptor, bytes, count);
}

ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset) {
    const int error = failsOnDescriptor("pwrite", descriptor);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(ssize_t (*)(int, const void*, size_t, off_t), "pwrite")(descriptor, bytes, count, offset);
}
ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off_t offset) {
    return pwrite(descriptor, bytes, count, offset);
}

int ftruncate(int descriptor, off_t length) {
    const int error = failsOnDescriptor("ftruncate", descriptor);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, off_t), "ftruncate")(descriptor, length);
}
int ftruncate64(int descriptor, off_t length) { return ftruncate(descriptor, length); }

int unlink(const char* path) {
    const int error = failureFor("unlink", lastComponent(path));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*), "unlink")(path);
}

int unlinkat(int directory, const char* path, int flags) {
    const int error = failureFor("unlink", lastComponent(path));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int), "unlinkat")(directory, path, flags);
}

int rename(const char* from, const char* to) {
    const int error = failureFor("rename", lastComponent(to));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    const int error = failureFor("rename", lastComponent(to));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*), "renameat")(fromDirectory, from, toDirectory, to);
}
