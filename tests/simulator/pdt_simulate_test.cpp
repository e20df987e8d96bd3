// `pdt simulate` as a user runs it: a child process on a pty, stopped by signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc_side.h"
#include "support/child_process.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Each test's `pdt` keeps its output in a folder of the test's own.
class PdtSimulateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "/pdt-simulate.XXXXXX";
        // mkdtemp fills in the XXXXXX in place and creates the folder, returning null on failure.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes the folder along with whatever pdt left in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Each call starts a fresh child from PDT_TOOL_PATH, a path the build defines, owned by the
    // returned pointer.
    std::unique_ptr<ChildProcess> Pdt(const std::vector<std::string>& args) {
        return std::make_unique<ChildProcess>(PDT_TOOL_PATH, args, dir_, "pdt");
    }

    std::filesystem::path dir_;
};

TEST_F(PdtSimulateTest, PrintsThePathServesAndEndsCleanlyOnSigterm) {
    // The process id in the link name keeps concurrent runs from sharing one link.
    const std::string link = ::testing::TempDir() + "/ttyPDT-cli." + std::to_string(getpid());
    auto pdt = Pdt({"simulate", "--repeat", "--link", link, "--latency"});
    const std::string path = pdt->ReadOutLine(3s);
    // rfind from position 0 is a prefix test: the first line out must be a /dev/pts/ path.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    {
        PcSide pc(link);
        pc.Write({0x05, 'U'});
        EXPECT_EQ(pc.Read(2), (Bytes{0x06, 0x07}));
    }
    pdt->Signal(SIGTERM);
    EXPECT_EQ(pdt->Wait(3s), 0);
    EXPECT_NE(pdt->Out().find("latency_us count=0"), std::string::npos);
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link is removed on exit";
}

TEST_F(PdtSimulateTest, ServesTheSampleCsv) {
    auto pdt = Pdt({"simulate", "--csv", PDT_SAMPLES_DIR "/records.csv", "--table", "1"});
    PcSide pc(pdt->ReadOutLine(3s));
    pc.Write({0x05, 'U', 'T', 0x05, 0x02, 'R', 'X', 0x03});
    // 4 + 2 + 154 = 160 bytes; the 17 characters at offsets 23 to 39 are the ones checked below.
    const Bytes answer = pc.Read(4 + 2 + 154);
    ASSERT_EQ(answer.size(), 160u);
    const std::string descriptor(answer.begin() + 6 + 17, answer.begin() + 6 + 34);
    EXPECT_EQ(descriptor.substr(8, 5), "00006");
    EXPECT_EQ(descriptor.substr(14, 2), "03");
    // ESC ends the session, and without --repeat pdt then exits with 0.
    pc.Write({0x1B});
    EXPECT_EQ(pdt->Wait(3s), 0);
}

TEST_F(PdtSimulateTest, BadInputGetsAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // The option and command mistakes expect status 2, the csv and record-count cases expect 1;
    // each message need only appear somewhere in stderr.
    const std::vector<Case> cases = {
        {{"simulate", "--table", "9"}, 2, "--table: 9 is out of range; the table number must be from 0 to 8"},
        {{"simulate", "--baud"}, 2, "--baud: a value is missing"},
        {{"simulate", "--frobnicate"}, 2, "unknown option --frobnicate; see pdt simulate --help"},
        {{"simulate", "--hangup-aftr", "3"}, 2, "(did you mean --hangup-after?)"},
        {{"simulate", "--csv", "/nonexistent/records.csv"}, 1, "cannot read /nonexistent"},
        {{"simulate", "--announce-records", "123"}, 1, "record count announced as '123'"},
        {{"transmogrify"}, 2, "unknown command 'transmogrify'"},
    };
    for (const Case& test : cases) {
        auto pdt = Pdt(test.args);
        // The last argument labels a failing case in the test output.
        EXPECT_EQ(pdt->Wait(3s), test.status) << test.args.back();
        EXPECT_NE(pdt->Err().find(test.message), std::string::npos) << test.args.back();
    }
}

TEST_F(PdtSimulateTest, HelpListsTheCommands) {
    // Help without a command exits 0 and must name the simulate command on stdout.
    auto pdt = Pdt({"--help"});
    EXPECT_EQ(pdt->Wait(3s), 0);
    EXPECT_NE(pdt->Out().find("simulate"), std::string::npos);
}

}  // namespace
}  // namespace pdt::testing
