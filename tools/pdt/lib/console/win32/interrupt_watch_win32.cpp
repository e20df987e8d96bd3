// Ctrl-C, Ctrl-Break and closing the console window on Windows: the console
// calls the handler on a thread of its own, which runs the callback and tells
// Windows the event is handled, so the process ends through the exchange's
// own way out (ESC to the terminal, the port closed, the records kept).
#include <windows.h>

#include <csignal>
#include <mutex>

#include "lib/console/interrupt_watch.h"

namespace pdt::cli {
namespace {

std::mutex watchMutex;
std::function<void(int)>* activeCallback = nullptr;  // guarded by watchMutex

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            std::lock_guard lock(watchMutex);
            if (!activeCallback) return FALSE;
            (*activeCallback)(SIGINT);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

struct InterruptWatch::Impl {
    std::function<void(int)> onInterrupt;
};

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : impl_(std::make_unique<Impl>(Impl{std::move(onInterrupt)})) {
    {
        std::lock_guard lock(watchMutex);
        activeCallback = &impl_->onInterrupt;
    }
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    std::lock_guard lock(watchMutex);
    activeCallback = nullptr;
}

}  // namespace pdt::cli
