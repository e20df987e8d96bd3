#include "support/watchdog.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pdt::testing {
namespace {

constexpr size_t kCrumbSize = 240;
constexpr size_t kCrumbCount = 3;
constexpr const char* kCrumbNames[kCrumbCount] = {"test", "wait", "step"};

// One crumb as a sequence lock: a writer makes the version odd, writes the
// text and makes it even again; the reader copies the text and keeps the copy
// only when the version was even and the same before and after. Every byte is
// an atomic, so that a copy taken during a write is merely thrown away.
struct CrumbSlot {
    std::atomic<uint32_t> version{0};
    std::atomic<char> text[kCrumbSize];
};

CrumbSlot slots[kCrumbCount];
// Writers take turns; the watchdog never takes this.
std::mutex writers;

std::atomic<unsigned> watchdogSeconds{0};
constexpr DWORD kThreadStartLimitMs = 30000;

CrumbSlot& Slot(Crumb crumb) {
    return slots[static_cast<size_t>(crumb)];
}

// Writes the crumb and returns the text it held; writers take turns.
std::string Exchange(Crumb crumb, std::string_view text) {
    CrumbSlot& slot = Slot(crumb);
    std::lock_guard turn(writers);
    std::string previous;
    for (size_t i = 0; i < kCrumbSize; ++i) {
        const char c = slot.text[i].load(std::memory_order_relaxed);
        if (c == '\0') break;
        previous += c;
    }
    const uint32_t version = slot.version.load(std::memory_order_relaxed);
    slot.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const size_t length = text.size() < kCrumbSize - 1 ? text.size() : kCrumbSize - 1;
    for (size_t i = 0; i < kCrumbSize; ++i) {
        char c = i < length ? text[i] : '\0';
        if (c == '\n' || c == '\r') c = ' ';
        slot.text[i].store(c, std::memory_order_relaxed);
    }
    slot.version.store(version + 2, std::memory_order_release);
    return previous;
}

// ---- The watchdog's side: no lock, no heap, no C runtime -------------------

// A fixed buffer the message is put together in.
struct Message {
    char bytes[2048];
    size_t length = 0;

    void Add(const char* text) {
        for (; *text && length < sizeof bytes; ++text) bytes[length++] = *text;
    }
    void AddNumber(unsigned value) {
        char digits[12];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && length < sizeof bytes) bytes[length++] = digits[--count];
    }
    // A stable copy of the crumb; false when none could be had.
    bool AddCrumb(const CrumbSlot& slot) {
        char copy[kCrumbSize];
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const uint32_t before = slot.version.load(std::memory_order_acquire);
            if (before & 1) continue;
            for (size_t i = 0; i < kCrumbSize; ++i)
                copy[i] = slot.text[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.version.load(std::memory_order_relaxed) != before) continue;
            copy[kCrumbSize - 1] = '\0';
            Add(copy[0] ? copy : "-");
            return true;
        }
        return false;
    }
};

Message message;

[[noreturn]] void Fire(unsigned seconds) {
    message.Add("\nwatchdog: the program has not ended within ");
    message.AddNumber(seconds);
    message.Add(" s (PDT_WATCHDOG_SECONDS); where it stands:\n");
    for (size_t i = 0; i < kCrumbCount; ++i) {
        message.Add("watchdog:   ");
        message.Add(kCrumbNames[i]);
        message.Add(": ");
        if (!message.AddCrumb(slots[i])) message.Add("(being written)");
        message.Add("\n");
    }
    message.Add("watchdog: ending the process with exit code ");
    message.AddNumber(kWatchdogExitCode);
    message.Add("\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.bytes, static_cast<DWORD>(message.length),
              &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kWatchdogExitCode);
    for (;;) Sleep(INFINITE);
}

struct WatchStart {
    unsigned seconds = 0;
    HANDLE running = nullptr;  // set once the thread runs its own code
};

DWORD WINAPI Watch(void* parameter) {
    auto* start = static_cast<WatchStart*>(parameter);
    const unsigned seconds = start->seconds;
    SetEvent(start->running);
    Sleep(seconds * 1000);
    Fire(seconds);
}

unsigned SecondsFromEnvironment(unsigned defaultSeconds) {
    char text[16] = {};
    const DWORD length = GetEnvironmentVariableA("PDT_WATCHDOG_SECONDS", text, sizeof text);
    if (length == 0 || length >= sizeof text) return defaultSeconds;
    unsigned seconds = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return defaultSeconds;
        seconds = seconds * 10 + static_cast<unsigned>(*c - '0');
        if (seconds > 24 * 3600) return 24 * 3600;
    }
    return seconds;
}

}  // namespace

void SetCrumb(Crumb crumb, std::string_view text) {
    Exchange(crumb, text);
}

ScopedCrumb::ScopedCrumb(Crumb crumb, std::string_view text)
    : crumb_(crumb), previous_(Exchange(crumb, text)) {}

ScopedCrumb::~ScopedCrumb() {
    Exchange(crumb_, previous_);
}

void StartWatchdog(unsigned defaultSeconds) {
    static std::once_flag started;
    std::call_once(started, [defaultSeconds] {
        static WatchStart start;  // outlives a thread that starts late
        start.seconds = SecondsFromEnvironment(defaultSeconds);
        if (start.seconds == 0) return;
        start.running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!start.running) return;
        const HANDLE thread = CreateThread(nullptr, 64 * 1024, Watch, &start,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) return;
        CloseHandle(thread);
        // A new thread needs the loader lock once, to start: the program must
        // not go on (and perhaps hang holding that lock) before the watchdog
        // is past that.
        if (WaitForSingleObject(start.running, kThreadStartLimitMs) == WAIT_OBJECT_0)
            watchdogSeconds = start.seconds;
    });
}

unsigned WatchdogSeconds() {
    return watchdogSeconds;
}

}  // namespace pdt::testing
