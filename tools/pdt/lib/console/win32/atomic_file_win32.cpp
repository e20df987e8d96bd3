// Whole-or-nothing output files on Windows: a temporary file beside the
// target, flushed to disk, then moved over the target in one step.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lib/console/atomic_file.h"
#include "platform/win32/windows_error.h"
#include "platform/win32/utf16.h"

namespace pdt::cli {
namespace {

[[noreturn]] void Fail(const std::string& path, DWORD error) {
    throw FileWriteError("cannot write \"" + path + "\": " + WindowsErrorText(error));
}

bool WriteAll(HANDLE file, std::string_view content, DWORD& error) {
    size_t offset = 0;
    while (offset < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - offset, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + offset, chunk, &written, nullptr) || written == 0) {
            error = GetLastError();
            if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
            return false;
        }
        offset += written;
    }
    return true;
}

// A file replaced by moving a temporary file over it; the temporary file is
// made when the output is opened, so a path that cannot be written is known
// before the download.
class ReplacedFile : public RecordOutput {
  public:
    explicit ReplacedFile(const std::string& path)
        : path_(path),
          target_(Utf8ToWide(path)),
          temporary_(target_ + L".pdt-" + std::to_wstring(GetCurrentProcessId()) + L".tmp") {
        file_ = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) Fail(path, GetLastError());
    }
    ~ReplacedFile() override { Discard(); }

    std::string Write(std::string_view content, bool complete) override {
        DWORD error = ERROR_SUCCESS;
        if (WriteAll(file_, content, error) && !FlushFileBuffers(file_)) error = GetLastError();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        // An incomplete download never takes the final name, whether or not
        // a file of that name was there: a file under it is a whole download.
        const bool keep = !complete;
        const std::wstring target = keep ? target_ + L".partial" : target_;
        if (error == ERROR_SUCCESS &&
            !MoveFileExW(temporary_.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = GetLastError();
        }
        if (error != ERROR_SUCCESS) {
            Discard();
            Fail(keep ? path_ + ".partial" : path_, error);
        }
        temporary_.clear();
        return keep ? path_ + ".partial" : std::string();
    }

    void Discard() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
        temporary_.clear();
    }

  private:
    std::string path_;
    std::wstring target_;
    std::wstring temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<RecordOutput> OpenRecordOutput(const std::string& path) {
    return std::make_unique<ReplacedFile>(path);
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
    const std::wstring target = Utf8ToWide(path);
    const std::wstring temporary =
        target + L".pdt-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail(path, GetLastError());

    DWORD error = ERROR_SUCCESS;
    size_t offset = 0;
    while (offset < content.size() && error == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - offset, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + offset, chunk, &written, nullptr) || written == 0) {
            error = GetLastError();
            if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
        }
        offset += written;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        Fail(path, error);
    }
}

// Ctrl-C on Windows never forces an exit, so every temporary file is removed
// by its owner.
void RemoveUnfinishedFiles() noexcept {}

}  // namespace pdt::cli
