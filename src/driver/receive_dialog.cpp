#include "driver/receive_dialog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/settings/driver_settings.h"
#include "driver/ui/memo.h"
#include "driver/ui/text_convert.h"
#include "platform/system_text.h"
#include "serial/port_info.h"

namespace pdt {
namespace {

constexpr UINT kProgressMessage = ui::DialogBase::kFirstOwnMessage;
constexpr UINT_PTR kClockTimer = 1;

constexpr char kTerminalErrorPrefix[] = "Ошибка при обращении к терминалу: ";
constexpr char kNoConnectionMessage[] = "Связь с терминалом не установлена!";

ui::DialogLayout ReceiveDialogLayout() {
    return {ui::Utf8ToWide("Прием данных"), SIZE{347, 235}, POINT{210, 160}, L"ReceiveDialog"};
}

}  // namespace

ReceiveDialog::ReceiveDialog(RecordList& results, serial::LineFactory lineFactory)
    : DialogBase(ReceiveDialogLayout()), results_(results), lineFactory_(std::move(lineFactory)) {}

ReceiveDialog::~ReceiveDialog() {
    // Normally gone in OnClose; if the dialog ended some other way, the
    // port's threads stop here, before the window they post to is forgotten.
    StopNotifications();
    session_.reset();
}

void ReceiveDialog::OnCreate() {
    // Created in tab order: Cancel, the memo, OK, "Запрос". Nothing is given
    // the focus, so the dialog opens with Cancel focused; Enter in the memo is
    // a new line there, like in any memo, and the log stays (MakeMemo). A
    // stray Enter therefore never ends a reading with OK, which would hand the
    // host a part of the table as if it were all of it.
    AddButton(IDCANCEL, ui::Utf8ToWide("Отмена"), {264, 200, 75, 25});
    memo_ = AddControl(L"EDIT", L"",
                       WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_LEFT | ES_WANTRETURN,
                       {0, 0, 347, 193}, kMemoId, nullptr, WS_EX_CLIENTEDGE);
    ui::MakeMemo(memo_);
    // An edit control takes 32,767 characters unless told otherwise; a long
    // download writes far more.
    SendMessageW(memo_, EM_SETLIMITTEXT, 0, 0);
    AddButton(IDOK, L"OK", {184, 200, 75, 25}, true);
    AddButton(kRequestId, ui::Utf8ToWide("Запрос"), {8, 200, 75, 25});
    std::lock_guard lock(wakeMutex_);
    notifyWindow_ = Handle();
}

void ReceiveDialog::OnCommand(int id, int code, HWND /*control*/) {
    if (id == kRequestId && code == BN_CLICKED) OnRequestClicked();
}

std::optional<INT_PTR> ReceiveDialog::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == kProgressMessage) {
        {
            std::lock_guard lock(wakeMutex_);
            wakePosted_ = false;
        }
        Drive();
        return TRUE;
    }
    if (message == WM_TIMER && wParam == kClockTimer) {
        Drive();
        return TRUE;
    }
    return std::nullopt;
}

void ReceiveDialog::OnShow() {
    try {
        PortExchange::Options options;
        options.onChange = [this] { Wake(); };
        options.writeLog = true;
        session_ = std::make_unique<PortExchange>(
            serial::ComPortName(Settings.portNumber & 0xFFFF), Settings, results_, lineFactory_,
            std::move(options));
        StartExchange();
    } catch (const std::exception& error) {
        session_.reset();
        throw std::runtime_error(kTerminalErrorPrefix + ExceptionText(error));
    }
}

void ReceiveDialog::OnClose(int /*result*/) {
    KillTimer(Handle(), kClockTimer);
    if (!session_) return;
    // The session goes even when the ESC cannot be queued; the failure is
    // still reported.
    const std::unique_ptr<PortExchange> session = std::move(session_);
    session->Stop();
}

void ReceiveDialog::OnRequestClicked() {
    if (!session_) throw std::runtime_error(kNoConnectionMessage);
    SetWindowTextW(memo_, L"");
    StartExchange();
}

// The ENQ goes once the line is quiet, on the timer; what the session raises
// (an earlier start's ENQ that could not be queued) reaches the error box.
void ReceiveDialog::StartExchange() {
    try {
        session_->Start(ExchangeRules::Dialog());
    } catch (...) {
        ArmTimer();
        throw;
    }
    ArmTimer();
}

void ReceiveDialog::Drive() {
    KillTimer(Handle(), kClockTimer);  // one shot: set again below
    if (!session_) return;
    std::exception_ptr refused;
    try {
        session_->Advance();
    } catch (...) {
        refused = std::current_exception();
    }
    ShowProgress();
    ArmTimer();
    if (refused) std::rethrow_exception(refused);
}

void ReceiveDialog::ShowProgress() {
    std::wstring text;
    for (const ProgressEvent& event : session_->TakeProgress()) {
        ForEachProgressLine(event, [&text](std::string_view label, std::string_view payload) {
            text += ui::Utf8ToWide(label) + ui::AnsiToWide(payload) + L"\r\n";
        });
    }
    if (!text.empty()) AppendToMemo(text);
}

void ReceiveDialog::ArmTimer() {
    if (!session_) return;
    const auto due = session_->NextDeadline();
    if (!due) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        *due - PortExchange::Clock::now());
    const auto delay = static_cast<UINT>(std::clamp<int64_t>(wait.count(), USER_TIMER_MINIMUM,
                                                              USER_TIMER_MAXIMUM));
    SetTimer(Handle(), kClockTimer, delay, nullptr);
}

void ReceiveDialog::AppendToMemo(const std::wstring& text) {
    const int end = GetWindowTextLengthW(memo_);
    SendMessageW(memo_, EM_SETSEL, end, end);
    SendMessageW(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // Keep the newest line in view.
    SendMessageW(memo_, EM_SCROLLCARET, 0, 0);
}

// On a port thread.
void ReceiveDialog::Wake() {
    std::lock_guard lock(wakeMutex_);
    if (!notifyWindow_ || wakePosted_) return;
    wakePosted_ = PostMessageW(notifyWindow_, kProgressMessage, 0, 0) != 0;
}

void ReceiveDialog::StopNotifications() {
    std::lock_guard lock(wakeMutex_);
    notifyWindow_ = nullptr;
}

}  // namespace pdt
