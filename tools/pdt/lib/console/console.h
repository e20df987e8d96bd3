// What the tool needs of its console and standard streams, per system
// (posix/, win32/).
#pragma once

namespace pdt::cli {

enum class Stream { kStdout, kStderr };

bool IsTerminal(Stream stream);
// Width of the terminal on standard error, 80 when unknown.
int TerminalColumns();
// Lets UTF-8 text (the exchange's Russian progress lines) show correctly.
void PrepareConsole();
// At start: standard output writes bytes as given (CSV chooses its own line
// ends), not translated.
void PrepareStandardStreams();
// A client that leaves while its answer is written must not end the process
// (SIGPIPE on POSIX).
void IgnoreBrokenPipes();

}  // namespace pdt::cli
