// What `pdt receive` and `pdt watch` share: the frame of a command that
// takes a download's options, and the writing of the records into a file
// made before the download (RecordOutput) or onto standard output; what went
// wrong is said on standard error in the command's name.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "lib/console/atomic_file.h"
#include "lib/download/download.h"
#include "lib/download/transcript.h"
#include "lib/options/download_options.h"

namespace pdt::cli {

// Parses `args` with `table`; prints the help (`help()`) or the settings
// file's warnings, then runs `run` with the options. A UsageError becomes
// exit code 2.
int RunDownloadCommand(std::string_view command, const OptionTable& table, const Args& args,
                       std::string (*help)(), const std::function<int(const ReceiveOptions&)>& run);

// Writes the records' text (`records` of them) into `output` (named
// `outputName`), or standard output when there is none; a download that did
// not complete goes to FILE.partial. Standard error says where they went and
// how many ("N records written to FILE"). False when it could not be written.
bool WriteRecordText(std::string_view command, const std::string& text, size_t records,
                     RecordOutput* output, const std::string& outputName, bool complete);

// "1 record", "3 records".
std::string RecordCount(size_t records);

}  // namespace pdt::cli

namespace pdt::cli {

// --transcript FILE: the transcript, headed "pdt COMMAND PORT 9600 8N1, table
// 0, fields 1/2"; none without the option. False (said on standard error)
// when the file cannot be made.
bool OpenTranscript(std::string_view command, const ReceiveOptions& options,
                    std::unique_ptr<Transcript>& transcript);

// The download's records in `format` (with the options' record rules and CSV
// dialect; XLSX with the terminal's file name and the time now), written as
// WriteRecordText does; an XLSX that cannot be made is said too.
bool WriteRecords(std::string_view command, const DownloadResult& result, OutputFormat format,
                  const ReceiveOptions& options, RecordOutput* output, bool complete);

}  // namespace pdt::cli
