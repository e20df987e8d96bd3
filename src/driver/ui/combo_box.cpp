/*
 * Thin wrappers around the standard combo-box messages and a window's text; each call goes
 * straight to the control, and none of them keeps state.
 */
#include "driver/ui/combo_box.h"

namespace pdt::ui {

std::wstring WindowText(HWND window) {
    // One extra character leaves room for the terminating null; the resize then keeps only what
    // was actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

int FindExact(HWND comboBox, const std::wstring& text) {
    // A start index of -1 searches the whole list from the top.
    const LRESULT index = SendMessageW(comboBox, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(text.c_str()));
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

void AddItem(HWND comboBox, const std::wstring& text) {
    SendMessageW(comboBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int ItemCount(HWND comboBox) {
    return static_cast<int>(SendMessageW(comboBox, CB_GETCOUNT, 0, 0));
}

void Select(HWND comboBox, int index) {
    SendMessageW(comboBox, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void SelectOrFirst(HWND comboBox, const std::wstring& text) {
    const int index = FindExact(comboBox, text);
    Select(comboBox, index >= 0 ? index : 0);
}

}  // namespace pdt::ui
