/*
 * Drives another thread's dialog by polling its windows from a worker thread, following a plan of
 * steps. The constructor starts Run on a new thread. Run executes the steps one by one through
 * RunStep, whose waits go through WaitUntil. Every wait iteration calls Poll, which dismisses
 * message boxes, finds the dialog again into form_ and refreshes report_.memo. After the plan ends
 * or a step fails, Run keeps polling until Finish or the destructor sets the stop event, and it
 * cancels a dialog that stays open past the timeout. form_ and report_ are written only on the
 * worker thread, and Finish joins that thread before it returns report_.
 */
#include "dialog_autopilot.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace pdthost {
namespace {

// The standard dialog window class. Filtering on it catches both the reception dialog and message
// boxes, so the two are told apart later by caption or by text control.
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kReceptionCaption[] = L"Прием данных";
constexpr wchar_t kRecordLabel[] = L"Запись: ";
constexpr int kMessageTextId = 0xFFFF;  // the static control of a message box
// Each wait loop blocks on the stop event for this long between polls, so conditions are checked
// again about 40 times a second and a stop is noticed within 25 ms.
constexpr DWORD kPollMillis = 25;

// Each message has a 2-second timeout, so a hung UI thread gives an empty string instead of
// blocking the autopilot. The buffer has one extra slot for the terminating null that WM_GETTEXT
// writes, and it is trimmed to the reported count: length 5 gives a buffer of 6 and a copied count
// of 5.
std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return {};
    text.resize(copied);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    // Longer class names are truncated to 63 characters, which is enough for the comparison with
    // the dialog class.
    GetClassNameW(window, name, 64);
    return name;
}

// EnumThreadWindows callback: `list` is the vector pointer passed by DialogsOfThread. Returning
// TRUE keeps the enumeration going, so every visible dialog of the thread is collected and hidden
// ones are skipped.
BOOL CALLBACK CollectDialog(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && ClassOf(window) == kDialogClass)
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> DialogsOfThread(DWORD thread) {
    std::vector<HWND> found;
    EnumThreadWindows(thread, &CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The captions are matched exactly by FindWindowExW in RunStep, so they must equal the dialog's
// button text. The empty string is reached only for a value outside the enum.
const wchar_t* CaptionOf(Button button) {
    switch (button) {
        case Button::Ok:
            return L"OK";
        case Button::Cancel:
            return L"Отмена";
        case Button::Request:
            return L"Запрос";
    }
    return L"";
}

// Posts rather than sends, so the autopilot never waits for the UI thread to handle the click. The
// message is the WM_COMMAND with BN_CLICKED that a real click sends to the parent, carrying the
// control's ID and handle.
void Click(HWND dialog, HWND button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// Key steps go to the control that holds keyboard focus on the UI thread. When the query fails or
// nothing has focus, they go to the dialog itself.
HWND FocusOf(DWORD thread, HWND fallback) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus) return info.hwndFocus;
    return fallback;
}

}  // namespace

namespace {

// Fields that a kind does not use keep their defaults. For Key steps, `count` carries the virtual
// key.
Step MakeStep(Step::Kind kind, int count = 0, int millis = 0, Button button = Button::Ok) {
    Step step;
    step.kind = kind;
    step.count = count;
    step.millis = millis;
    step.button = button;
    return step;
}

}  // namespace

Step WaitDialog() {
    return MakeStep(Step::Kind::WaitDialog);
}
Step WaitRecords(int count) {
    return MakeStep(Step::Kind::WaitRecords, count);
}
Step WaitQuiet(int millis) {
    return MakeStep(Step::Kind::WaitQuiet, 0, millis);
}
Step WaitErrors(int count) {
    return MakeStep(Step::Kind::WaitErrors, count);
}
Step Press(Button button) {
    return MakeStep(Step::Kind::Press, 0, 0, button);
}
Step CloseBox() {
    return MakeStep(Step::Kind::CloseBox);
}
Step Key(int virtualKey) {
    return MakeStep(Step::Kind::Key, virtualKey);
}
Step Screenshot(std::wstring path) {
    Step step = MakeStep(Step::Kind::Screenshot);
    step.path = std::move(path);
    return step;
}

Step Inspect(std::function<void(HWND dialog)> inspect) {
    Step step = MakeStep(Step::Kind::Inspect);
    step.inspect = std::move(inspect);
    return step;
}

// Gives the text for observer messages. "?" is returned only for a kind outside the enum.
std::string Describe(const Step& step) {
    using Kind = Step::Kind;
    switch (step.kind) {
        case Kind::WaitDialog:
            return "wait for the reception dialog";
        case Kind::WaitRecords:
            return "wait for " + std::to_string(step.count) + " record lines";
        case Kind::WaitQuiet:
            return "wait for " + std::to_string(step.millis) + " ms without a new log line";
        case Kind::WaitErrors:
            return "wait for " + std::to_string(step.count) + " error boxes";
        case Kind::Press:
            return step.button == Button::Ok       ? "press OK"
                   : step.button == Button::Cancel ? "press Cancel"
                                                   : "press the request button";
        case Kind::CloseBox:
            return "click the close box";
        case Kind::Key:
            return "press key " + std::to_string(step.count);
        case Kind::Screenshot:
            return "take a screenshot";
        case Kind::Inspect:
            return "look inside the dialog";
    }
    return "?";
}

// Returns the first visible dialog of the thread whose text equals the caption exactly, or nullptr
// when there is none.
HWND FindReceptionDialog(DWORD uiThread) {
    for (HWND dialog : DialogsOfThread(uiThread))
        if (WindowText(dialog) == kReceptionCaption) return dialog;
    return nullptr;
}

// Counts every occurrence of the label anywhere in the text, not only at line starts. Each search
// starts one past the previous match: labels at positions 0 and 20 give 2.
int CountRecordLines(const std::wstring& memo) {
    int count = 0;
    for (size_t at = memo.find(kRecordLabel); at != std::wstring::npos;
         at = memo.find(kRecordLabel, at + 1))
        ++count;
    return count;
}

// The stop event is manual-reset and starts unset. Once it is set, it stays signalled for every
// later wait in Run and WaitUntil.
Autopilot::Autopilot(DWORD uiThread, std::vector<Step> plan, int timeoutMillis,
                     StepObserver observer)
    : uiThread_(uiThread),
      plan_(std::move(plan)),
      timeoutMillis_(timeoutMillis),
      observer_(std::move(observer)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stop_) throw std::runtime_error("CreateEvent failed");
    // The thread starts in the body, after every member it touches, including form_ and report_,
    // has been initialized.
    thread_ = std::thread([this] { Run(); });
}

// The event is closed only after the join, because the thread waits on it. After Finish, the
// thread is no longer joinable and only the close remains.
Autopilot::~Autopilot() {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
}

// report_ is copied out after the join, so the worker no longer writes to it. A second call
// returns the same report.
AutopilotReport Autopilot::Finish() {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    return report_;
}

void Autopilot::Tell(const std::string& where) {
    if (observer_) observer_(where);
}

void Autopilot::Run() {
    for (size_t i = 0; i < plan_.size(); ++i) {
        Tell("step " + std::to_string(i + 1) + " of " + std::to_string(plan_.size()) + ": " +
             Describe(plan_[i]));
        // The first failed step ends the plan and the remaining steps never run. On a timeout,
        // WaitUntil has already cancelled the dialog.
        if (!RunStep(plan_[i])) {
            Tell("step " + std::to_string(i + 1) + " did not come true (" + report_.failure +
                 "); the dialog is cancelled");
            break;
        }
        // This message is given only when the last step succeeds. An empty plan gives no messages
        // and goes straight to the watching loop.
        if (i + 1 == plan_.size()) Tell("plan done, waiting for the dialog to close");
    }
    // Plan done (or failed): keep error boxes from blocking the host, and do
    // not let a dialog the plan left open hang the run.
    const auto idleSince = std::chrono::steady_clock::now();
    while (WaitForSingleObject(stop_, kPollMillis) == WAIT_TIMEOUT) {
        Poll();
        const auto idle = std::chrono::steady_clock::now() - idleSince;
        // idleSince is fixed when the plan ends, so with a 60000 ms timeout a dialog still open a
        // minute later gets IDCANCEL posted on every 25 ms poll until it closes.
        if (form_ && idle > std::chrono::milliseconds(timeoutMillis_)) CancelStuckDialog();
    }
}

// Wait kinds return the result of their wait. Action kinds first wait for the dialog, record the
// memo and then act. They return true even when the button is not found or the screenshot fails.
bool Autopilot::RunStep(const Step& step) {
    using Kind = Step::Kind;
    switch (step.kind) {
        case Kind::WaitDialog:
            return WaitUntil([&] { return form_ != nullptr; });
        case Kind::WaitRecords:
            // The form_ test keeps WaitRecords(0) waiting for the dialog, since ReadMemo gives an
            // empty text, and so 0 lines, without one.
            return WaitUntil([&] { return form_ && CountRecordLines(ReadMemo()) >= step.count; });
        // The quiet time counts from the last change seen. `last` starts empty, so the first
        // non-empty memo restarts the clock, while an empty memo counts as unchanged from the
        // start.
        case Kind::WaitQuiet: {
            std::wstring last;
            auto since = std::chrono::steady_clock::now();
            return WaitUntil([&] {
                if (!form_) return false;
                std::wstring now = ReadMemo();
                if (now != last) {
                    last = std::move(now);
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >=
                       std::chrono::milliseconds(step.millis);
            });
        }
        // This wait needs no dialog, because Poll counts message boxes whether or not the
        // reception dialog is shown.
        case Kind::WaitErrors:
            return WaitUntil(
                [&] { return static_cast<int>(report_.errorBoxes.size()) >= step.count; });
        default:
            break;
    }
    // Actions also need the dialog, and they wait for it under the same timeout.
    if (!WaitUntil([&] { return form_ != nullptr; })) return false;
    // The memo is recorded before acting, so the report shows the dialog as it was just before the
    // last action.
    report_.memo = ReadMemo();
    switch (step.kind) {
        case Kind::Press:
            // FindWindowExW searches only direct children. When no button has this exact caption,
            // nothing is pressed and the step still counts as done.
            if (HWND button = FindWindowExW(form_, nullptr, L"Button", CaptionOf(step.button)))
                Click(form_, button);
            break;
        case Kind::CloseBox:
            PostMessageW(form_, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case Kind::Key: {
            HWND target = FocusOf(uiThread_, form_);
            // lParam 1 is a repeat count of one. Setting bits 30 and 31 on the key-up marks the
            // key as previously down and now released, as WM_KEYUP carries.
            PostMessageW(target, WM_KEYDOWN, step.count, 1);
            PostMessageW(target, WM_KEYUP, step.count, 1 | (3u << 30));
            break;
        }
        case Kind::Screenshot:
            // The step still returns true, so the plan goes on, and a later timeout or stop can
            // overwrite this failure text.
            if (!SaveWindowBitmap(form_, step.path)) report_.failure = "screenshot failed";
            break;
        case Kind::Inspect:
            step.inspect(form_);
            break;
        default:
            break;
    }
    return true;
}

// Poll runs before each check, so the condition sees a fresh form_ and memo. The deadline is
// tested after the condition, so a condition that holds at the deadline still passes.
bool Autopilot::WaitUntil(const std::function<bool()>& condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis_);
    for (;;) {
        Poll();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            report_.failure = "a step timed out";
            CancelStuckDialog();
            return false;
        }
        // Any result other than a timeout, including a failed wait, ends the step as though Finish
        // had been called.
        if (WaitForSingleObject(stop_, kPollMillis) != WAIT_TIMEOUT) {
            report_.failure = "the host returned before the plan was done";
            return false;
        }
    }
}

void Autopilot::Poll() {
    DismissErrorBoxes();
    // The dialog is looked up on every poll, so form_ becomes nullptr as soon as the dialog
    // closes.
    form_ = FindReceptionDialog(uiThread_);
    if (form_) report_.memo = ReadMemo();
}

void Autopilot::DismissErrorBoxes() {
    for (HWND dialog : DialogsOfThread(uiThread_)) {
        // A dialog counts as a message box when it has a child with this ID. Others, such as the
        // reception dialog, are skipped.
        HWND text = GetDlgItem(dialog, kMessageTextId);
        if (!text) continue;
        // Each box is counted once: dismissing takes a moment.
        if (GetPropW(dialog, L"pdthost.seen")) continue;
        // Posting IDOK closes the box asynchronously, so it can still be listed on the next poll.
        // This property stays on the window until the window goes, which keeps the text from being
        // recorded twice.
        SetPropW(dialog, L"pdthost.seen", reinterpret_cast<HANDLE>(1));
        report_.errorBoxes.push_back(WindowText(text));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
}

void Autopilot::CancelStuckDialog() {
    // The dialog is looked up again rather than taken from form_, so the call acts on the window
    // that exists now. Posting IDCANCEL asks the dialog to close as Cancel would.
    if (HWND form = FindReceptionDialog(uiThread_)) PostMessageW(form, WM_COMMAND, IDCANCEL, 0);
}

std::wstring Autopilot::ReadMemo() {
    // Reads the first child of class Edit, through WindowText's timeouts.
    HWND memo = form_ ? FindWindowExW(form_, nullptr, L"Edit", nullptr) : nullptr;
    return memo ? WindowText(memo) : std::wstring();
}

// GetWindowDC covers the whole window, frame included. The picture is copied into a 24-bit DIB
// section and written out as a file header, an info header and the pixel bytes.
bool SaveWindowBitmap(HWND window, const std::wstring& path) {
    RECT frame{};
    if (!GetWindowRect(window, &frame)) return false;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC source = GetWindowDC(window);
    if (!source) return false;
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (memory && bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        // Makes sure the BitBlt has finished before the section's bits are read directly.
        GdiFlush();
        SelectObject(memory, previous);
        // BMP rows are padded to a multiple of 4 bytes: width 101 gives 303 bytes, rounded to 304.
        const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header{};
        header.bfType = 0x4D42;  // "BM"
        // A 24-bit bitmap has no color table, so the pixels follow the two headers directly.
        header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        header.bfSize = header.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        std::ofstream file(std::filesystem::path(path), std::ios::binary);
        file.write(reinterpret_cast<const char*>(&header), sizeof(header));
        file.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
        file.write(static_cast<const char*>(bits), imageSize);
        // Reflects the stream state after all three writes.
        saved = static_cast<bool>(file);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(window, source);
    return saved;
}

}  // namespace pdthost
