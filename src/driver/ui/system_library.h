// Libraries of the system, loaded at run time from the system directory only.
#pragma once

#include <windows.h>

namespace pdt::ui {

// The library `name` (such as L"comctl32.dll") from the system directory,
// never from the host's folder or the current one, where a file of that name
// would otherwise be found first; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace pdt::ui
