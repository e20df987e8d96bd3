#include "driver/ui/memo.h"

namespace pdt::ui {
namespace {

constexpr wchar_t kEditProcProperty[] = L"pdt.memo.editProc";

// The edit's own procedure, except that it never asks to have its text
// selected when it gets the focus.
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto editProc = reinterpret_cast<WNDPROC>(GetPropW(window, kEditProcProperty));
    if (!editProc) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        RemovePropW(window, kEditProcProperty);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc));
        return CallWindowProcW(editProc, window, message, wParam, lParam);
    }
    const LRESULT result = CallWindowProcW(editProc, window, message, wParam, lParam);
    if (message == WM_GETDLGCODE) return result & ~static_cast<LRESULT>(DLGC_HASSETSEL);
    return result;
}

}  // namespace

void MakeMemo(HWND edit) {
    const LONG_PTR editProc = GetWindowLongPtrW(edit, GWLP_WNDPROC);
    SetPropW(edit, kEditProcProperty, reinterpret_cast<HANDLE>(editProc));
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MemoProc));
}

}  // namespace pdt::ui
