// One call of the driver at a time: refusals, and what the log says of them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "driver/driver_call.h"
#include "log/fake_log_environment.h"

namespace pdt::testing {
namespace {

// The level-2 lines of the library's log, which the test keeps in memory.
class DriverCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static FakeLogEnvironment environment;  // the log keeps it for the whole program
        log_ = &environment;
        log_->files.clear();
        InitLog(*log_);
    }

    std::vector<std::string> RefusalLines() const {
        std::vector<std::string> lines;
        const std::string file = log_->File("/opt/host/host.LOG");
        for (size_t at = file.find("? "); at != std::string::npos; at = file.find("? ", at + 1)) {
            if (at != 0 && file[at - 1] != '\n') continue;
            lines.push_back(file.substr(at + 21, file.find("\r\n", at) - at - 21));
        }
        return lines;
    }

  private:
    FakeLogEnvironment* log_ = nullptr;
};

// A host timer that retries while a reading is open, and another thread
// calling too: every call is refused, and the log gets one line when the
// reading ends, with how often each entry was refused.
TEST_F(DriverCallTest, RefusalsDuringOneCallMakeOneLogLine) {
    {
        const DriverCall reading("ReceiveData");
        ASSERT_TRUE(reading.Admitted());
        for (int i = 0; i < 40; ++i) EXPECT_FALSE(DriverCall("ReceiveData").Admitted());
        std::thread other([] {
            for (int i = 0; i < 2; ++i) EXPECT_FALSE(DriverCall("Configure").Admitted());
        });
        other.join();
        EXPECT_TRUE(RefusalLines().empty()) << "a line per refusal while the reading runs";
    }
    EXPECT_EQ(RefusalLines(), (std::vector<std::string>{
                                  "Во время ReceiveData отклонено вызовов: 42 "
                                  "(ReceiveData 40, Configure 2)"}));

    // The next call is admitted and has a burst of its own; a call without
    // refusals writes nothing.
    {
        const DriverCall settings("Configure");
        ASSERT_TRUE(settings.Admitted());
        EXPECT_FALSE(DriverCall("ReceiveData").Admitted());
    }
    {
        const DriverCall quiet("ReceiveData");
        ASSERT_TRUE(quiet.Admitted());
    }
    const std::vector<std::string> lines = RefusalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Во время Configure отклонено вызовов: 1 (ReceiveData 1)");
}

}  // namespace
}  // namespace pdt::testing
