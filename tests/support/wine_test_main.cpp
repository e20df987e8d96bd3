// The main of every gtest program that runs under Wine: the watchdog starts
// before anything else (tests/support/watchdog.h), and the name of the test
// running, or the stage of the run between tests, is kept in its crumb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/watchdog.h"

namespace {

using pdt::testing::Crumb;
using pdt::testing::SetCrumb;

std::string FullName(const ::testing::TestInfo& test) {
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    if (test.value_param()) name += " [" + std::string(test.value_param()) + "]";
    return name;
}

class CrumbListener : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override {
        SetCrumb(Crumb::kTest, "the global set-up, before the first test");
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        SetCrumb(Crumb::kTest, FullName(test));
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        SetCrumb(Crumb::kTest, "between tests, after " + FullName(test));
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        SetCrumb(Crumb::kTest, "the global tear-down, after the last test");
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        SetCrumb(Crumb::kTest, "the end of the program, all tests run");
    }
};

}  // namespace

int main(int argc, char** argv) {
    pdt::testing::StartWatchdog();
    SetCrumb(Crumb::kTest, "the program's start");
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CrumbListener);
    return RUN_ALL_TESTS();
}
