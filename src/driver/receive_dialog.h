// ReceiveDialog, the reception dialog: while it is shown, a TerminalSession holds the
// configured COM port and reads the terminal; its memo shows the progress log.
//
// Progress lines come from the port's event thread. They are queued here and
// the UI thread is woken with a posted message (never a sent one: closing the
// dialog waits for the port's threads, so an event thread waiting for the UI
// thread would deadlock). Each line carries the number of its exchange; after
// a "Запрос" that started a new exchange, lines of the older one still in the
// queue are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/records/record_list.h"
#include "driver/ui/dialog_base.h"
#include "serial/line.h"
#include "session/terminal_session.h"

namespace pdt {

class ReceiveDialog final : public ui::DialogBase, private ProgressListener {
  public:
    // Control ids; OK and Cancel are the dialog manager's IDOK and IDCANCEL.
    static constexpr int kMemoId = 1001;
    static constexpr int kRequestId = 1002;  // "Запрос"

    explicit ReceiveDialog(RecordList& results,
                          serial::LineFactory lineFactory = serial::SystemLineFactory());
    ~ReceiveDialog() override;

  private:
    struct PendingLine {
        uint32_t exchange;
        std::wstring text;
    };

    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    void OnClose(int result) override;
    std::optional<INT_PTR> OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnShow() override;
    void OnRequestClicked();

    void StartExchange();
    void OnProgress(const ProgressEvent& event) override;
    void ShowPendingLines();
    void AppendToMemo(const std::wstring& text);
    void StopNotifications();

    RecordList& results_;
    serial::LineFactory lineFactory_;
    std::unique_ptr<TerminalSession> session_;
    HWND memo_ = nullptr;
    // UI thread only: the session's exchange as of the last start that went
    // through; lines of exchanges before it are stale.
    uint32_t currentExchange_ = 0;

    std::mutex pendingMutex_;
    std::vector<PendingLine> pending_;
    HWND notifyWindow_ = nullptr;  // null once the dialog stops taking lines
    bool wakePosted_ = false;
};

}  // namespace pdt
