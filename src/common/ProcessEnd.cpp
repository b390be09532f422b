#include "ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLEN_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VORLEN_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORLEN_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VORLEN_TSAN 1
#endif

#ifdef VORLEN_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace vorlen {

void EndProcess(int status)
{
#ifdef VORLEN_TSAN
    std::exit(status);
#else
    std::fflush(nullptr);
#ifdef VORLEN_ASAN
    // Ends the process with the sanitizer's exit code when something leaked.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
#endif
}

} // namespace vorlen
