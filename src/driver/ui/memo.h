// A multi-line edit that behaves as a memo in a dialog.
//
// The dialog manager selects the whole text of an edit that gets the focus
// (Tab, WM_NEXTDLGCTL), so the first key typed replaces it all: an Enter in
// the reception dialog's log would wipe the log. A memo keeps its text and
// caret when it gets the focus, and takes Enter as a new line (ES_WANTRETURN
// at creation).
#pragma once

#include <windows.h>

namespace pdt::ui {

// Makes the edit `edit` (created with ES_MULTILINE | ES_WANTRETURN) a memo for
// as long as it lives.
void MakeMemo(HWND edit);

}  // namespace pdt::ui
