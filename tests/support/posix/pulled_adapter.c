/* An LD_PRELOAD library for the tests: a USB serial adapter pulled while the
 * program writes a reply to it. With PDT_PULL_AT_ACK=N in the environment,
 * the write that carries the program's N-th ACK (06h) to a terminal device
 * fails with EIO, as a vanished adapter's writes do, and so does every later
 * write to one; the file PDT_PULL_MARK (when set) is created at that moment,
 * so that a test can time what follows. Reads and waits are left alone: the
 * write is what notices the loss. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long acksWritten;
static atomic_int pulled;

static ssize_t RealWrite(int fd, const void* data, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    return real(fd, data, count);
}

static void Mark(void) {
    const char* mark = getenv("PDT_PULL_MARK");
    if (!mark) return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

ssize_t write(int fd, const void* data, size_t count) {
    const char* at = getenv("PDT_PULL_AT_ACK");
    if (!at || !isatty(fd)) return RealWrite(fd, data, count);
    if (atomic_load(&pulled)) {
        errno = EIO;
        return -1;
    }
    long acks = 0;
    for (size_t i = 0; i < count; ++i) acks += ((const unsigned char*)data)[i] == 0x06;
    if (acks > 0 && atomic_fetch_add(&acksWritten, acks) + acks >= atol(at)) {
        if (atomic_exchange(&pulled, 1) == 0) Mark();
        errno = EIO;
        return -1;
    }
    return RealWrite(fd, data, count);
}
