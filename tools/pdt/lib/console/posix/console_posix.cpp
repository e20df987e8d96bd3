/*
 * POSIX console setup: terminal checks, the width of stderr, and an ignored SIGPIPE; the console
 * and stream preparations need nothing here.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lib/console/console.h"

namespace pdt::cli {

bool IsTerminal(Stream stream) {
    return isatty(stream == Stream::kStdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

int TerminalColumns() {
    winsize size{};
    // This fails when stderr is not a terminal, and a width of zero also falls back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void PrepareConsole() {}

void PrepareStandardStreams() {}

void IgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace pdt::cli
