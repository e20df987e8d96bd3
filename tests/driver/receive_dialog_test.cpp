// The reception dialog in this process over the in-memory line: the test
// plays the terminal and the autopilot works the dialog like a user.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "dialog_autopilot.h"
#include "driver/receive_dialog.h"
#include "support/driver_host.h"
#include "support/memory_line.h"
#include "support/simulated_terminal_wire.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using namespace pdthost;

constexpr char kAck = 0x06, kBel = 0x07, kStx = 0x02, kEtx = 0x03;

// The terminal's answers from the opening ENQ to the end of its header, which
// announces table 0 with 2 records of 1 field.
std::string AnswersUpToTheHeader() {
    return std::string{kAck, kBel, kAck, kAck, kAck, kStx} + "ATABLE0 00002 01 " + kEtx;
}

std::wstring MemoText(HWND dialog) {
    HWND memo = GetDlgItem(dialog, ReceiveDialog::kMemoId);
    std::wstring text(1 << 16, L'\0');
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    text.resize(length);
    return text;
}

// True once the memo holds `text`; the lines come from the port's event
// thread through the dialog's message loop.
bool MemoShows(HWND dialog, const std::wstring& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (MemoText(dialog).find(text) == std::wstring::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(10);
    }
    return true;
}

// "Запрос" clicked and handled; false when the click did not come back (an
// error box would hold it up).
bool ClickRequest(HWND dialog) {
    HWND button = GetDlgItem(dialog, ReceiveDialog::kRequestId);
    DWORD_PTR unused = 0;
    return SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(ReceiveDialog::kRequestId, BN_CLICKED),
                               reinterpret_cast<LPARAM>(button), SMTO_NORMAL, 10000,
                               &unused) != 0;
}

class ReceiveDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = Settings;
        Settings.portNumber = 3;
    }
    void TearDown() override { Settings = saved_; }

    // Shows the dialog on this thread while the autopilot follows `plan`.
    AutopilotReport Show(std::vector<Step> plan) {
        Autopilot autopilot(GetCurrentThreadId(), std::move(plan), 60000);
        ReceiveDialog dialog(records, serial::MemoryLineFactory(wire));
        dialog.ShowModal();
        return autopilot.Finish();
    }

    std::shared_ptr<serial::MemoryWire> wire = std::make_shared<serial::MemoryWire>();
    RecordList records;

  private:
    DriverSettings saved_;
};

// A "Запрос" whose ENQ cannot be queued (the transmit ring is full: the line
// takes nothing) is reported, and the exchange that runs goes on: its lines
// still reach the memo, and so do those of the next "Запрос" that starts.
TEST_F(ReceiveDialogTest, MemoFollowsTheRunningExchangeAfterARefusedRequest) {
    bool filled = false, shownAfterRefusal = false, shownAfterRestart = false;
    std::wstring memo;
    const AutopilotReport report = Show({
        WaitDialog(),
        Inspect([&](HWND dialog) {
            // The opening ENQ has gone out; from now on the line takes no byte,
            // and each "Запрос" leaves one ENQ in the 4096-byte ring.
            if (!wire->WaitForWritten(1, 10s)) return;
            wire->StallWrites(true);
            filled = true;
            for (int i = 0; i < 4096 && filled; ++i) filled = ClickRequest(dialog);
            HWND button = GetDlgItem(dialog, ReceiveDialog::kRequestId);
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(ReceiveDialog::kRequestId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
        }),
        WaitErrors(1),
        Inspect([&](HWND dialog) {
            // The line takes bytes again; once the ring has drained (the
            // opening ENQ and 4096 more), the terminal answers.
            wire->StallWrites(false);
            if (!wire->WaitForWritten(1 + 4096, 10s)) return;
            wire->Feed(AnswersUpToTheHeader());
            shownAfterRefusal = MemoShows(dialog, L"Записей: 2");
            if (!shownAfterRefusal) memo = MemoText(dialog);
            // U, T, ENQ, STX R X ETX, the header's ACK and ENQ; then the
            // "Запрос", whose ENQ the terminal answers.
            const size_t answered = 1 + 4096 + 9;
            if (!wire->WaitForWritten(answered, 10s) || !ClickRequest(dialog)) return;
            if (!wire->WaitForWritten(answered + 1, 10s)) return;
            wire->Feed(AnswersUpToTheHeader());
            shownAfterRestart = MemoShows(dialog, L"Полей в записи: 1");
            if (!shownAfterRestart) memo = MemoText(dialog);
        }),
        Press(Button::Cancel),
    });
    EXPECT_EQ(report.failure, "");
    ASSERT_TRUE(filled) << "a click of the 4096 that fill the ring was not handled";
    ASSERT_EQ(report.errorBoxes.size(), 1u);
    EXPECT_EQ(report.errorBoxes[0], L"Buffer too small for port COM3");
    EXPECT_TRUE(shownAfterRefusal) << "the running exchange's lines are not shown:\n"
                                   << Utf8(memo);
    EXPECT_TRUE(shownAfterRestart) << "the next exchange's lines are not shown:\n" << Utf8(memo);
}

// The dialog never waits for the line on its UI thread: a "Запрос" while
// the line will not go quiet (a terminal still sending, here at 300 baud: the
// wait lasts up to 3 s) is handled at once, the memo emptied, and its ENQ
// goes out once the line is quiet, on the dialog's timer.
TEST_F(ReceiveDialogTest, RequestIsAnsweredAtOnceWhileTheLineSettles) {
    Settings.baud = 300;
    bool clicked = false;
    size_t writtenAtTheClick = 0;
    std::wstring memoAtTheClick = L"?";
    bool enqAfterTheQuietLine = false;
    const AutopilotReport report = Show({
        WaitDialog(),
        Inspect([&](HWND dialog) {
            if (!wire->WaitForWritten(1, 10s)) return;  // the opening ENQ, on a quiet line
            wire->Feed(AnswersUpToTheHeader());
            if (!MemoShows(dialog, L"Записей: 2") || !wire->WaitForWritten(1 + 9, 10s)) return;
            std::atomic<bool> talking{true};
            std::thread terminal([&] {
                while (talking) {
                    wire->Feed(std::string("x"));
                    Sleep(100);  // a byte every 100 ms: never 333 ms of quiet
                }
            });
            clicked = ClickRequest(dialog);
            writtenAtTheClick = wire->Written().size();
            memoAtTheClick = MemoText(dialog);
            talking = false;
            terminal.join();
            enqAfterTheQuietLine =
                wire->WaitForWritten(writtenAtTheClick + 1, 10s) &&
                wire->Written().back() == 0x05;
        }),
        Press(Button::Cancel),
    });
    EXPECT_EQ(report.failure, "");
    EXPECT_TRUE(clicked);
    EXPECT_EQ(writtenAtTheClick, 1u + 9u) << "the click waited for the quiet line";
    EXPECT_EQ(memoAtTheClick, L"");
    EXPECT_TRUE(enqAfterTheQuietLine);
}

// The adapter is pulled while a reply goes out (the 10th ACK, to the second
// field of the third record): the exchange stops, OK answers at once and
// hands over the two records received.
TEST_F(ReceiveDialogTest, PulledAdapterStopsTheExchangeAndOkKeepsTheRecords) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(10);
    sim::TerminalSimulator terminal(config);
    AnswerOnWire(*wire, terminal);
    // ENQ, U, T, ENQ, STX R X ETX, the header's ACK and ENQ, STX C U 0 ETX,
    // ENQ, the name's ACK, then one ACK a field.
    wire->FailWritesFrom(1 + 1 + 1 + 1 + 4 + 2 + 5 + 1 + 1 + 8);
    const AutopilotReport report = Show({WaitRecords(2), WaitQuiet(500), Press(Button::Ok)});
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(CountRecordLines(report.memo), 2);
    EXPECT_EQ(records.Count(), 2u);
}

}  // namespace
}  // namespace pdt::testing
