// The workers that serve `pdt serve`'s connections, for cpp-httplib: its own
// pool starts std::threads, whose stack is the system's default (8 MiB on
// Linux, 2 MiB for mingw's programs on Windows). Ours are made with a stack
// of a size chosen here, the same on both systems, so that what a request may
// take of it is known wherever the service runs. Each thread is made per
// system (posix/, win32/).
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pdt::cli {

// A thread of the system's own with a stack of `stackBytes`, running `body`;
// joined when it goes. Throws std::system_error when it cannot be made.
class SizedThread {
  public:
    SizedThread(size_t stackBytes, std::function<void()> body);
    ~SizedThread();
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

  private:
    struct Native;
    std::unique_ptr<Native> native_;
    std::unique_ptr<std::function<void()>> body_;
};

// The stack of the calling thread as the system reports it: its whole size,
// reserved or committed.
size_t CurrentThreadStack();

class WorkerPool : public httplib::TaskQueue {
  public:
    WorkerPool(size_t threads, size_t stackBytes);
    ~WorkerPool() override;

    // From the accepting thread: a connection to serve.
    void enqueue(std::function<void()> task) override;
    // Lets the workers finish what is queued and joins them.
    void shutdown() override;

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::vector<std::unique_ptr<SizedThread>> threads_;
};

}  // namespace pdt::cli
