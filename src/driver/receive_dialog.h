// ReceiveDialog, the reception dialog: while it is shown, a PortExchange (the
// session layer, with the dialog's rules: ExchangeRules::Dialog()) holds the
// configured COM port and reads the terminal; its memo shows the progress log.
//
// The dialog's UI thread drives the session by notifications and never
// blocks on it: the port's threads answer the terminal and queue the
// progress; when there is news, the session's wake-up (called on a port
// thread, with no lock of the session's held) posts the dialog a message,
// never a sent one (closing the dialog waits for the port's threads, so an
// event thread waiting for the UI thread would deadlock). On that message,
// and on its timer, the dialog runs the session's clock (Advance: the quiet
// line before each ENQ, the byte out of turn that no ACK followed), shows the
// progress lines in the order the bytes arrived, and sets its timer to the
// session's next deadline. So the window answers its buttons at once, also
// while a start waits for a quiet line.
//
// "Запрос" starts the exchange anew: the memo is cleared and the progress of
// the earlier exchange not yet shown is dropped with it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/records/record_list.h"
#include "driver/ui/dialog_base.h"
#include "serial/line.h"
#include "session/port_exchange.h"

namespace pdt {

class ReceiveDialog final : public ui::DialogBase {
  public:
    // Control ids; OK and Cancel are the dialog manager's IDOK and IDCANCEL.
    static constexpr int kMemoId = 1001;
    static constexpr int kRequestId = 1002;  // "Запрос"

    explicit ReceiveDialog(RecordList& results,
                          serial::LineFactory lineFactory = serial::SystemLineFactory());
    ~ReceiveDialog() override;

  private:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    void OnClose(int result) override;
    std::optional<INT_PTR> OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnShow() override;
    void OnRequestClicked();

    void StartExchange();
    // UI thread: runs the session's clock, shows its progress and sets the
    // timer for its next deadline. Raises what the session raises (an ENQ
    // that could not be queued), after the progress is shown.
    void Drive();
    void ShowProgress();
    void ArmTimer();
    void AppendToMemo(const std::wstring& text);
    // Port thread: the session has news; one message until it is handled.
    void Wake();
    void StopNotifications();

    RecordList& results_;
    serial::LineFactory lineFactory_;
    std::unique_ptr<PortExchange> session_;
    HWND memo_ = nullptr;

    std::mutex wakeMutex_;
    HWND notifyWindow_ = nullptr;  // null once the dialog stops taking news
    bool wakePosted_ = false;
};

}  // namespace pdt
