/*
 * Runs a body on a pthread with a chosen stack size, because std::thread offers no way to set one,
 * and reads the size of the current thread's stack.
 */
#include <pthread.h>

#include <system_error>

#include "serve/worker_pool.h"

namespace pdt::cli {
namespace {

void* Run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

struct SizedThread::Native {
    pthread_t thread;
};

// The body gets its own heap allocation, and Run receives its address, so the body stays in place
// while the thread runs; a stack size the system refuses, such as one below its minimum, throws
// before any thread starts.
SizedThread::SizedThread(size_t stackBytes, std::function<void()> body)
    : native_(std::make_unique<Native>()),
      body_(std::make_unique<std::function<void()>>(std::move(body))) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) error = pthread_create(&native_->thread, &attributes, Run, body_.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "a worker thread");
}

// Blocks until the body returns.
SizedThread::~SizedThread() {
    pthread_join(native_->thread, nullptr);
}

// Returns 0 when the stack attributes cannot be read.
size_t CurrentThreadStack() {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}

}  // namespace pdt::cli
