// Whole runs of `pdt detect` and `pdt receive --detect` against the simulator
// fixed at one speed (--answer-at-baud). A pty keeps the speed the PC sets, so
// the simulator can tell it; parity and data bits make no difference on a pty
// and cannot be tested here: every run is found as 8N1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"
#include "tool_test.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using Detect = ToolTest;

TEST_F(Detect, FindsTheSpeedTheTerminalAnswersAt) {
    for (const char* baud : {"19200", "2400", "300"}) {
        auto simulator = StartSimulator({"--answer-at-baud", baud});
        ChildProcess detect(PDT_TOOL_PATH, {"detect", Tty(), "--wait-ms", "1000"}, dir_, "detect");
        EXPECT_EQ(detect.Wait(), 0) << detect.Err();
        EXPECT_EQ(detect.Out(), "the terminal answers at " + std::string(baud) +
                                    " 8N1\npdt receive options: --baud " + baud +
                                    " --parity none --data-bits 8 --stop-bits 1\n"
                                    "Driver_.ini, section [PDT]:\niBaud=" + baud +
                                    "\niParity=0\niDataBit=8\niStopBit=1\n");
        EXPECT_EQ(simulator->Wait(), 0);  // it saw the ESC that ends the try
    }
}

TEST_F(Detect, NoAnswerAtAnySetting) {
    auto simulator = StartSimulator({"--answer-at-baud", "38400"});
    ChildProcess detect(PDT_TOOL_PATH, {"detect", "--device", Tty(), "--wait-ms", "10"}, dir_,
                        "detect");
    EXPECT_EQ(detect.Wait(), 4);
    EXPECT_THAT(detect.Err(), HasSubstr("no answer at any speed and format"));
    EXPECT_EQ(detect.Out(), "");
}

TEST_F(Detect, ReceiveDetectsFirst) {
    auto simulator = StartSimulator({"--answer-at-baud", "19200", "--records", "2", "--repeat"});
    ChildProcess receive(PDT_TOOL_PATH, {"receive", Tty(), "--detect", "--quantity-field", "3"},
                         dir_, "receive");
    EXPECT_EQ(receive.Wait(), 0) << receive.Err();
    EXPECT_THAT(receive.Err(), HasSubstr("the terminal answers at 19200 8N1"));
    EXPECT_EQ(receive.Out(), "barcode,quantity\r\n4600000000015,1\r\n4600000000022,8\r\n");
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

}  // namespace
}  // namespace pdt::testing
