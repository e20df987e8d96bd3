// A scratch folder that only this process uses, for a library that insists on
// writing files (libxlsxwriter): made fresh in the system's temporary folder
// where no other user can put a file or a link, and removed with what it holds.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pdt::cli {

class PrivateFolderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PrivateFolder {
  public:
    // Makes the folder, its name starting with `prefix`. Throws
    // PrivateFolderError naming the place and the system's reason.
    explicit PrivateFolder(const std::string& prefix);
    // Removes the folder and everything in it; never throws.
    ~PrivateFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // The folder's path as the C runtime's narrow file functions (fopen,
    // open, stat) take it: UTF-8 on POSIX; on Windows the ANSI code page,
    // or the folder's short (8.3) name where a letter of the path has no
    // ANSI form.
    const std::string& NarrowPath() const { return narrowPath_; }

  private:
    std::filesystem::path path_;
    std::string narrowPath_;
};

}  // namespace pdt::cli
