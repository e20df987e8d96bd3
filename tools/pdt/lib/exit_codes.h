// The exit codes of pdt. Scripts depend on them, so they never change meaning.
#pragma once

namespace pdt::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // the records or a file could not be written
inline constexpr int kExitUsage = 2;          // bad option, settings file or output path
inline constexpr int kExitPortFailed = 3;     // the port could not be opened or programmed
inline constexpr int kExitIncomplete = 4;     // exchange ended early or timed out
inline constexpr int kExitBadQuantity = 5;    // a quantity PDT.dll would refuse (records written)
inline constexpr int kExitNoSuchTable = 6;    // the terminal has no table of that number
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (128 + SIGINT, as shells report it)

}  // namespace pdt::cli
