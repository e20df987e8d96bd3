// Progress of a download on standard error: the exchange's own progress lines
// ("Файл: …", "Записей: …", "Запись: …", as the reception dialog shows them)
// one per line, or on a terminal a bar that counts records against the number
// the header announced, with the rate and the time left.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/download/progress.h"

namespace pdt::cli {

enum class ProgressMode { kAuto, kBar, kLines, kNone };

// `mode` kAuto picks the bar on a terminal and otherwise the lines, the
// record lines at most one a second (and the last one at the end).
std::unique_ptr<ProgressView> MakeProgressView(ProgressMode mode, std::FILE* out,
                                               bool outIsTerminal, int columns);

// The bar's text for a state of the download, `columns` wide at most.
std::string RenderBar(const DownloadProgress& progress, std::chrono::steady_clock::time_point now,
                      int columns);

}  // namespace pdt::cli
