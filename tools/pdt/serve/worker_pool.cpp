/*
 * Runs queued connection tasks on a fixed set of SizedThreads. enqueue appends under the mutex and
 * wakes one worker, and each worker loops in Work taking tasks from the front. shutdown raises
 * ending_, wakes all, and joins the threads by destroying them.
 */
#include "serve/worker_pool.h"

namespace pdt::cli {

WorkerPool::WorkerPool(size_t threads, size_t stackBytes) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        threads_.push_back(std::make_unique<SizedThread>(stackBytes, [this] { Work(); }));
    }
}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // each joins as it goes
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Once ending_ is set, a worker still takes queued tasks and leaves only when the
            // queue is empty.
            wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // ending, nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace pdt::cli
