#include "driver/driver_call.h"

#include <atomic>
#include <string>

#include "core/log/log.h"

namespace pdt {
namespace {

// The name of the call that runs now, or null.
std::atomic<const char*> gRunning{nullptr};

}  // namespace

DriverCall::DriverCall(const char* name) noexcept {
    const char* running = nullptr;
    admitted_ = gRunning.compare_exchange_strong(running, name);
    if (admitted_) return;
    try {
        WriteLog(2, std::string(name) + " отклонён: уже выполняется " + running);
    } catch (...) {
        // Out of memory: refused all the same.
    }
}

DriverCall::~DriverCall() {
    if (admitted_) gRunning.store(nullptr);
}

}  // namespace pdt
