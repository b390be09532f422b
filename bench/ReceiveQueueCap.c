/* Preloaded into the receiver by the burst benchmark: its socket's receive buffer is capped as
 * the kernel caps it with net.core.rmem_max = BENCH_RMEM_MAX, without changing that setting,
 * which every program on the machine shares. SO_RCVBUF takes min(asked, rmem_max); here the
 * same minimum goes through SO_RCVBUFFORCE (the benchmark runs as root), which skips the
 * system's cap and keeps everything else (the kernel doubles the value for its bookkeeping in
 * both cases). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    static int (*real)(int, int, int, const void*, socklen_t);
    if (!real) {
        /* dlsym returns an object pointer; POSIX guarantees it converts to a function's. */
        void* symbol = dlsym(RTLD_NEXT, "setsockopt");
        memcpy(&real, &symbol, sizeof real);
    }
    const char* cap = getenv("BENCH_RMEM_MAX");
    if (level == SOL_SOCKET && name == SO_RCVBUF && cap && length == sizeof(int)) {
        int size = *(const int*)value;
        const int limit = atoi(cap);
        if (size > limit)
            size = limit;
        return real(fd, level, SO_RCVBUFFORCE, &size, sizeof size);
    }
    return real(fd, level, name, value, length);
}
