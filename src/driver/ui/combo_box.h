// Small helpers for the standard controls: a window's text, and the entries
// of a drop-down list (combo box). UI thread only.
#pragma once

#include <windows.h>

#include <string>

namespace pdt::ui {

std::wstring WindowText(HWND window);

// The index of the entry reading exactly `text`, or -1.
int FindExact(HWND comboBox, const std::wstring& text);
void AddItem(HWND comboBox, const std::wstring& text);
int ItemCount(HWND comboBox);
void Select(HWND comboBox, int index);
// Selects the entry reading `text`, or entry 0 when there is none.
void SelectOrFirst(HWND comboBox, const std::wstring& text);

}  // namespace pdt::ui
