#include "driver/ui/system_library.h"

#include <string>

namespace pdt::ui {

// LOAD_LIBRARY_SEARCH_SYSTEM32 needs Windows 8, or Windows 7 with update
// KB2533623; a system that refuses the flag gets the full path instead.
HMODULE LoadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    return LoadLibraryW(path.c_str());
}

}  // namespace pdt::ui
