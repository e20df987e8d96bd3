#include <windows.h>

#include <process.h>

#include <cerrno>
#include <system_error>

#include "serve/worker_pool.h"

namespace pdt::cli {
namespace {

unsigned __stdcall Run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

}  // namespace

struct SizedThread::Native {
    HANDLE thread = nullptr;
};

// The size reserved for the stack: a reservation, as the program's own
// default is, committed as the thread goes deeper.
SizedThread::SizedThread(size_t stackBytes, std::function<void()> body)
    : native_(std::make_unique<Native>()),
      body_(std::make_unique<std::function<void()>>(std::move(body))) {
    const uintptr_t thread =
        _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), Run, body_.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) throw std::system_error(errno, std::generic_category(), "a worker thread");
    native_->thread = reinterpret_cast<HANDLE>(thread);
}

SizedThread::~SizedThread() {
    WaitForSingleObject(native_->thread, INFINITE);
    CloseHandle(native_->thread);
}

// The thread's stack is one reservation: its regions, from the reservation's
// start on, as long as they belong to it.
size_t CurrentThreadStack() {
    MEMORY_BASIC_INFORMATION region{};
    const char here = 0;
    if (VirtualQuery(&here, &region, sizeof region) == 0) return 0;
    const auto* base = static_cast<const char*>(region.AllocationBase);
    const char* end = base;
    while (VirtualQuery(end, &region, sizeof region) != 0 && region.AllocationBase == base) {
        end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return static_cast<size_t>(end - base);
}

}  // namespace pdt::cli
