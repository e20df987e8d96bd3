// The base of the tests that run the built `pdt` program: a scratch folder of
// the test's own, and the terminal simulator on a pty linked in it.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace pdt::testing {

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("pdt-cli-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                info->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Starts the simulator serving one session (unless `args` say otherwise)
    // on a pty linked at Tty().
    std::unique_ptr<ChildProcess> StartSimulator(std::vector<std::string> args) {
        args.insert(args.begin(), {"simulate", "--link", Tty()});
        auto simulator = std::make_unique<ChildProcess>(PDT_TOOL_PATH, args, dir_, "simulator");
        EXPECT_TRUE(WaitForPath(Tty())) << "simulator did not start";
        return simulator;
    }

    std::string Tty() const { return (dir_ / "tty").string(); }

    std::filesystem::path dir_;
};

}  // namespace pdt::testing
