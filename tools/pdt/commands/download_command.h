// What `pdt receive` and `pdt watch` share: the frame of a command that
// takes a download's options, and the writing of the records into a file
// made before the download (RecordOutput) or onto standard output; what went
// wrong is said on standard error in the command's name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "lib/console/atomic_file.h"
#include "lib/download/download.h"
#include "lib/options/download_options.h"

namespace pdt::cli {

// Parses `args` with `table`; prints the help (`help()`) or the settings
// file's warnings, then runs `run` with the options. A UsageError becomes
// exit code 2.
int RunDownloadCommand(std::string_view command, const OptionTable& table, const Args& args,
                       std::string (*help)(), const std::function<int(const ReceiveOptions&)>& run);

// Writes the records' text into `output` (named `outputName`), or standard
// output when there is none; a download that did not complete goes to
// FILE.partial (said on standard error). False when it could not be written.
bool WriteRecordText(std::string_view command, const std::string& text, RecordOutput* output,
                     const std::string& outputName, bool complete);

// The download's records in `format` (with the options' record rules and CSV
// dialect; XLSX with the terminal's file name and the time now), written as
// WriteRecordText does; an XLSX that cannot be made is said too.
bool WriteRecords(std::string_view command, const DownloadResult& result, OutputFormat format,
                  const ReceiveOptions& options, RecordOutput* output, bool complete);

}  // namespace pdt::cli
