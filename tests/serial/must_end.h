// A bound on a step that must end: a deadlock or a wait without end in the
// code under test fails the test instead of hanging the run until CTest's
// limit. A step that never returns holds threads and locks that nothing can
// free, so the test program then reports it and ends at once.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace pdt::testing {

// Runs `step` on a thread of its own and waits up to `limit` for it to return.
template <typename Step>
void MustEndWithin(std::chrono::seconds limit, const std::string& what, Step step) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&] {
        step();
        done.set_value();
    });
    if (ended.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not end within %lld s (a deadlock?); ending the test\n",
                     what.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

}  // namespace pdt::testing
