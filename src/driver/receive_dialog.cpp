#include "driver/receive_dialog.h"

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
    // port's threads stop here, before the queue they write to goes.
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
    std::lock_guard lock(pendingMutex_);
    notifyWindow_ = Handle();
}

void ReceiveDialog::OnCommand(int id, int code, HWND /*control*/) {
    if (id == kRequestId && code == BN_CLICKED) OnRequestClicked();
}


std::optional<INT_PTR> ReceiveDialog::OnMessage(UINT message, WPARAM, LPARAM) {
    if (message != kProgressMessage) return std::nullopt;
    ShowPendingLines();
    return TRUE;
}

void ReceiveDialog::OnShow() {
    try {
        ProgressListener& progress = *this;
        session_ = std::make_unique<TerminalSession>(
            serial::ComPortName(Settings.portNumber & 0xFFFF), Settings, results_, progress,
            lineFactory_);
        StartExchange();
    } catch (const std::exception& error) {
        session_.reset();
        throw std::runtime_error(kTerminalErrorPrefix + ExceptionText(error));
    }
}

void ReceiveDialog::OnClose(int /*result*/) {
    if (!session_) return;
    // The session goes even when the ESC cannot be queued; the failure is
    // still reported.
    const std::unique_ptr<TerminalSession> session = std::move(session_);
    session->StopExchange();
}

void ReceiveDialog::OnRequestClicked() {
    if (!session_) throw std::runtime_error(kNoConnectionMessage);
    SetWindowTextW(memo_, L"");
    StartExchange();
}

void ReceiveDialog::StartExchange() {
    session_->StartExchange();
    // From now on only the new exchange's lines are shown. A start that
    // failed (its ENQ could not be queued) raised before this: the exchange
    // that runs is still the old one, and its lines still come.
    currentExchange_ = session_->Exchange();
}

// On the port's event thread.
void ReceiveDialog::OnProgress(const ProgressEvent& event) {
    try {
        std::wstring text;
        ForEachProgressLine(event, [&text](std::string_view label, std::string_view payload) {
            text += ui::Utf8ToWide(label) + ui::AnsiToWide(payload) + L"\r\n";
        });
        if (text.empty()) return;
        std::lock_guard lock(pendingMutex_);
        if (!notifyWindow_) return;
        pending_.push_back({event.exchange, std::move(text)});
        if (!wakePosted_) wakePosted_ = PostMessageW(notifyWindow_, kProgressMessage, 0, 0) != 0;
    } catch (...) {
        // Out of memory: this progress line is not shown; the download goes on.
    }
}

void ReceiveDialog::ShowPendingLines() {
    std::vector<PendingLine> lines;
    {
        std::lock_guard lock(pendingMutex_);
        lines.swap(pending_);
        wakePosted_ = false;
    }
    std::wstring text;
    for (const PendingLine& line : lines)
        if (line.exchange >= currentExchange_) text += line.text;
    if (!text.empty()) AppendToMemo(text);
}

void ReceiveDialog::AppendToMemo(const std::wstring& text) {
    const int end = GetWindowTextLengthW(memo_);
    SendMessageW(memo_, EM_SETSEL, end, end);
    SendMessageW(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // Keep the newest line in view.
    SendMessageW(memo_, EM_SCROLLCARET, 0, 0);
}

void ReceiveDialog::StopNotifications() {
    std::lock_guard lock(pendingMutex_);
    notifyWindow_ = nullptr;
    pending_.clear();
}

}  // namespace pdt
