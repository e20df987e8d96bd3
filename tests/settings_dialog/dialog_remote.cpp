/*
 * Lets a test thread drive a modal dialog that runs on another thread of the same process.
 * WaitUntil polls every 10 ms, and Find uses it to spot the dialog by caption. DialogRemote's
 * members then reach the controls through GetDlgItem and window messages. Sent messages block
 * until the dialog's thread handles them, while Press posts its click and returns at once.
 * RunWithScript runs the dialog on the calling thread and the script on a driver thread, which
 * learns through a shared atomic flag that the dialog's call has returned.
 */
#include "dialog_remote.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "png_writer.h"

namespace pdt::testing {
namespace {

constexpr auto kPollInterval = 10ms;
constexpr int kMessageBoxTextId = 0xFFFF;  // the static that holds a message box's text

struct OwnedSearch {
    HWND owner;
    HWND found;
};

// Stops the enumeration (returns FALSE) at the first visible window of class #32770 owned by
// search->owner. A longer class name is cut to 15 characters and cannot match.
BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<OwnedSearch*>(param);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wstring(className) == L"#32770" && GetWindow(window, GW_OWNER) == search->owner &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND OwnedDialog(HWND owner) {
    OwnedSearch search{owner, nullptr};
    // Only the owner's thread is enumerated, because a message box is created on the thread of the
    // dialog that owns it.
    EnumThreadWindows(GetWindowThreadProcessId(owner, nullptr), &FindOwnedDialog,
                      reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

// The condition is checked before the clock, so it gets one more check after each sleep. False
// comes only after a failed check past the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[1024] = {};
    // The returned length excludes the terminator, and text longer than 1023 characters is cut.
    const LRESULT length = SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<size_t>(length));
}

std::optional<DialogRemote> DialogRemote::Find(const std::wstring& caption) {
    HWND found = nullptr;
    const bool seen = WaitUntil([&] {
        found = FindWindowW(L"#32770", caption.c_str());
        // A window on the calling thread is skipped, so the driver thread never takes a dialog of
        // its own. Hidden windows are skipped until they show.
        return found && GetWindowThreadProcessId(found, nullptr) != GetCurrentThreadId() &&
               IsWindowVisible(found);
    });
    if (!seen) return std::nullopt;
    return DialogRemote(found);
}

void DialogRemote::SetText(int id, const std::wstring& text) const {
    SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::vector<std::wstring> DialogRemote::Items(int comboId) const {
    std::vector<std::wstring> items;
    const auto count = SendMessageW(Item(comboId), CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t buffer[256] = {};
        SendMessageW(Item(comboId), CB_GETLBTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(buffer));
        items.emplace_back(buffer);
    }
    return items;
}

int DialogRemote::Selected(int comboId) const {
    // Gives CB_ERR (-1) when no item is selected, and the tests compare against that value
    // directly.
    return static_cast<int>(SendMessageW(Item(comboId), CB_GETCURSEL, 0, 0));
}

void DialogRemote::Select(int comboId, int index) const {
    SendMessageW(Item(comboId), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool DialogRemote::Checked(int id) const {
    return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Sets every button from firstId to lastId inclusive and checks only id. BM_SETCHECK sends no
// BN_CLICKED, so the dialog is not notified of the change.
void DialogRemote::Check(int firstId, int lastId, int id) const {
    for (int other = firstId; other <= lastId; ++other)
        SendMessageW(Item(other), BM_SETCHECK, other == id ? BST_CHECKED : BST_UNCHECKED, 0);
}

RECT DialogRemote::Bounds(int id) const {
    RECT bounds{};
    GetWindowRect(Item(id), &bounds);
    // The rectangle is passed as its two corner points and mapped from screen to dialog client
    // coordinates.
    MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
}

void DialogRemote::Focus(int id) const {
    // With lParam TRUE, wParam is the control itself. The dialog manager moves the focus there, so
    // the control that had it gets its focus loss.
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE);
}

void DialogRemote::ShowPage(int tabId, int page) const {
    // What the tab control does on a click: select, then tell its parent.
    SendMessageW(Item(tabId), TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    // TCM_SETCURSEL sends no notification, so TCN_SELCHANGE is sent by hand to run the dialog's
    // page switch.
    NMHDR header{Item(tabId), static_cast<UINT_PTR>(tabId), static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(dialog_, WM_NOTIFY, static_cast<WPARAM>(tabId), reinterpret_cast<LPARAM>(&header));
}

int DialogRemote::CurrentPage(int tabId) const {
    return static_cast<int>(SendMessageW(Item(tabId), TCM_GETCURSEL, 0, 0));
}

void DialogRemote::Press(int id) const {
    // The click is posted rather than sent, so the script keeps running while the dialog handles
    // it, for example while the dialog shows a message box in answer.
    PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(id)));
}

bool DialogRemote::WaitClosed() const {
    return WaitUntil([&] { return !Open(); });
}

std::optional<MessageBoxSeen> DialogRemote::AnswerMessageBox() const {
    HWND box = nullptr;
    if (!WaitUntil([&] { return (box = OwnedDialog(dialog_)) != nullptr; })) return std::nullopt;
    MessageBoxSeen seen;
    seen.caption = TextOf(box);
    seen.text = TextOf(GetDlgItem(box, kMessageBoxTextId));
    // The icon is a static showing the system's stop icon.
    const HICON stop = LoadIconW(nullptr, MAKEINTRESOURCEW(32513));  // IDI_HAND
    // Any child whose icon is the shared system stop icon handle sets the flag.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        if (icon && icon == stop) seen.stopIcon = true;
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // After this wait, later checks see the dialog with the box gone. A timeout here is ignored.
    WaitUntil([&] { return !IsWindow(box); });
    return seen;
}

void DialogRemote::Screenshot(const std::string& path) const {
    // BitBlt copies from the screen, not from the window, so the dialog is first brought forward
    // and fully repainted.
    SetForegroundWindow(dialog_);
    RedrawWindow(dialog_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::this_thread::sleep_for(300ms);  // let the X server show what was painted
    RECT frame{};
    GetWindowRect(dialog_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // With 32 bits per pixel each pixel is B, G, R and an unused byte.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::vector<uint8_t> rgb;
    rgb.reserve(bgra.size() / 4 * 3);
    // Drops the fourth byte and reverses each triple, so B,G,R,x = 10,20,30,255 becomes 30,20,10.
    for (size_t i = 0; i < bgra.size(); i += 4)
        rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    WritePng(path, width, height, rgb);
}

void RunWithScript(const std::function<void()>& showDialog, const std::wstring& caption,
                   const std::function<void(DialogRemote&)>& script) {
    std::atomic<bool> returned = false;
    std::thread driver([&] {
        std::optional<DialogRemote> dialog = DialogRemote::Find(caption);
        if (!dialog) {
            ADD_FAILURE() << "the dialog did not show within the time limit";
            // Should it show late, it is still closed, or this test would hang.
            while (!returned && !dialog) {
                // Polling goes on until showDialog has returned, so a dialog that shows late is
                // still taken and closed below.
                if (HWND late = FindWindowW(L"#32770", caption.c_str())) dialog.emplace(late);
                std::this_thread::sleep_for(kPollInterval);
            }
            if (!dialog) return;
        } else {
            // A thrown exception ends the script but not the driver, so the dialog is still closed
            // below.
            try {
                script(*dialog);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "script failed: " << error.what();
            }
        }
        // Whatever the script left open is closed, so the dialog's thread returns.
        while (!returned && dialog->Open()) {
            if (HWND box = OwnedDialog(dialog->Handle()))
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            dialog->Press(IDCANCEL);
            WaitUntil([&] { return returned || !dialog->Open(); }, 2s);
        }
    });
    // showDialog's modal loop runs here and handles the driver's messages. The flag is set only
    // once it returns, and then the driver thread is joined.
    showDialog();
    returned = true;
    driver.join();
}

}  // namespace pdt::testing
