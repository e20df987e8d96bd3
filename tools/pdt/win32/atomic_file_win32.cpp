// Whole-or-nothing output files on Windows: a temporary file beside the
// target, flushed to disk, then moved over the target in one step.
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "atomic_file.h"

namespace pdt::cli {
namespace {

// Two calls: the first, with no buffer, returns the UTF-16 length, and the second fills a string
// of that length; empty input returns before either call.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

[[noreturn]] void Fail(const std::string& path, DWORD error) {
    throw FileWriteError("cannot write \"" + path +
                         "\": " + std::system_category().message(static_cast<int>(error)));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view content) {
    const std::wstring target = Wide(path);
    // The temporary sits beside the target, e.g. "out.csv.pdt-4120.tmp", so the final move stays
    // within one folder; CREATE_NEW refuses a leftover file of that name, and share mode 0 keeps
    // others out while it is written.
    const std::wstring temporary =
        target + L".pdt-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail(path, GetLastError());

    DWORD error = ERROR_SUCCESS;
    size_t offset = 0;
    while (offset < content.size() && error == ERROR_SUCCESS) {
        // At most 1 MiB (1 << 20 bytes) goes to each call, since WriteFile takes a DWORD count;
        // empty content skips the loop and yields an empty file.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - offset, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + offset, chunk, &written, nullptr) || written == 0) {
            error = GetLastError();
            // A call that writes nothing counts as a failure even without an error code, which
            // keeps the loop from spinning on zero-byte writes.
            if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
        }
        offset += written;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
    // The handle is closed before the move, which cannot rename a file still held open with share
    // mode 0; the flush before it puts the contents on disk before the name changes.
    CloseHandle(file);
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    // On any failure the temporary is deleted before the error is thrown.
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        Fail(path, error);
    }
}

}  // namespace pdt::cli
