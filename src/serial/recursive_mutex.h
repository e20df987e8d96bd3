// The recursive mutex the driver uses: std::recursive_mutex, except that it
// gives back what the threading library took for it.
//
// With MinGW's winpthreads, a mutex that a thread ever had to wait on gets a
// Windows event, and only pthread_mutex_destroy closes it. libstdc++ there
// destroys a std::mutex but gives std::recursive_mutex a trivial destructor,
// so every recursive mutex that saw contention leaks one handle when it dies.
// The serial port is made anew for each reading, so a host that reads again
// and again would collect handles without end. Where the standard type
// destroys its native mutex itself, or needs no destroying (glibc), this is
// the standard type.
#pragma once

#include <mutex>
#include <type_traits>

#if defined(__MINGW32__)
#include <pthread.h>
#endif

namespace pdt::serial {

class RecursiveMutex : public std::recursive_mutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    ~RecursiveMutex() {
#if defined(__MINGW32__)
        if constexpr (std::is_trivially_destructible_v<std::recursive_mutex>)
            pthread_mutex_destroy(native_handle());
#endif
    }
};

}  // namespace pdt::serial
