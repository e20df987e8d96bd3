// Output files that cannot lose a download: checked and created before the
// port is opened, written whole or not at all, and never replaced by a
// download that did not complete.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdt::cli {

class FileWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes `content` into a temporary file beside `path`, flushes it to disk and
// renames it over `path`. On any failure the temporary file is removed, an
// existing `path` stays as it was, and FileWriteError names the file and the
// system's reason.
void WriteFileAtomically(const std::string& path, std::string_view content);

// Where the records of one download go, opened before the download starts.
class RecordOutput {
  public:
    virtual ~RecordOutput() = default;
    // Writes the records. A complete download replaces the file; one that
    // did not complete never takes its name (existing or not) and goes to
    // FILE.partial instead (a FIFO or device is written as it is). Returns
    // the name written, or empty when it was the file itself. Throws
    // FileWriteError.
    virtual std::string Write(std::string_view content, bool complete) = 0;
    // Nothing will be written: leaves everything as it was.
    virtual void Discard() = 0;
};

// Opens the output for `path`, before any byte goes to the terminal. A
// regular file (or one still to be made) gets a temporary file beside it,
// with the existing file's mode, renamed over it in the end; a symbolic link's
// target is replaced, not the link. A FIFO, /dev/fd/N or a character device is
// opened and written directly. Throws FileWriteError naming the file.
std::unique_ptr<RecordOutput> OpenRecordOutput(const std::string& path);

// Removes the temporary files of outputs not yet written, for an exit that
// cannot wait for their owners (a second Ctrl-C). Any thread; never blocks.
void RemoveUnfinishedFiles() noexcept;

}  // namespace pdt::cli
