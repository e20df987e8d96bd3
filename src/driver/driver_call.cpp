#include "driver/driver_call.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log/log.h"

namespace pdt {
namespace {

// How often one entry was refused during the running call.
struct Refusals {
    const char* name = nullptr;
    uint64_t count = 0;
};

// The driver's entries: a burst never names more than these.
constexpr size_t kEntries = 2;
using Burst = std::array<Refusals, kEntries>;

std::mutex gMutex;
const char* gRunning = nullptr;  // the admitted call, or null
Burst gBurst;                    // refusals since it was admitted

void Count(Burst& burst, const char* name) {
    for (Refusals& entry : burst) {
        if (!entry.name || std::strcmp(entry.name, name) == 0) {
            entry.name = name;
            ++entry.count;
            return;
        }
    }
    ++burst.back().count;  // an entry beyond the known ones: counted with the last
}

// "Во время ReceiveData отклонено вызовов: 37 (Configure 1, ReceiveData 36)"
std::string BurstLine(const char* running, const Burst& burst) {
    uint64_t total = 0;
    std::string each;
    for (const Refusals& entry : burst) {
        if (!entry.name) continue;
        total += entry.count;
        if (!each.empty()) each += ", ";
        each += std::string(entry.name) + " " + std::to_string(entry.count);
    }
    return std::string("Во время ") + running + " отклонено вызовов: " + std::to_string(total) +
           " (" + each + ")";
}

}  // namespace

DriverCall::DriverCall(const char* name) noexcept {
    std::lock_guard lock(gMutex);
    if (gRunning) {
        Count(gBurst, name);
        return;
    }
    gRunning = name;
    gBurst = {};
    admitted_ = true;
}

DriverCall::~DriverCall() {
    if (!admitted_) return;
    const char* running;
    Burst burst;
    {
        std::lock_guard lock(gMutex);
        running = gRunning;
        burst = gBurst;
        gRunning = nullptr;
    }
    if (!burst.front().name) return;
    try {
        WriteLog(2, BurstLine(running, burst));
    } catch (...) {
        // Out of memory: the refusals went unlogged, and were refused all the same.
    }
}

}  // namespace pdt
