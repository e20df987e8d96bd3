// The standard streams on Windows: a console or a file/pipe, the console's
// width, and UTF-8 output so that the exchange's Russian lines stay readable
// whatever the console's code page was.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "lib/console/console.h"

namespace pdt::cli {
namespace {

HANDLE StreamHandle(Stream stream) {
    return GetStdHandle(stream == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(StreamHandle(Stream::kStderr), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void PrepareConsole() {
    // The tool writes UTF-8; the console shows it as such from now on. The
    // console's code page is the console's, not the process's: set back at
    // exit, so that the next program in the same console finds it unchanged.
    static const UINT previous = GetConsoleOutputCP();
    if (previous == CP_UTF8 || previous == 0) return;
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit([] { SetConsoleOutputCP(previous); });
}

void PrepareStandardStreams() {
    // The output formats choose their own line ends (CSV's CR LF): no
    // translation of "\n" on standard output.
    _setmode(_fileno(stdout), _O_BINARY);
}

// Windows has no SIGPIPE: a failed write is an error of that write.
void IgnoreBrokenPipes() {}

}  // namespace pdt::cli
