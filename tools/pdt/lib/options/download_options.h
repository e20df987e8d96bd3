// The options of a download: `pdt receive`'s table (the line and protocol,
// the output), `pdt watch`'s and the download part of `pdt serve`'s, parsed
// into the download's set-up, the records' rules and the output's choices,
// with the settings file merged in and every value checked before any port
// is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings/driver_settings.h"
#include "lib/download/download.h"
#include "lib/options/option_table.h"
#include "lib/output/progress_view.h"
#include "lib/output/record_format.h"
#include "lib/output/record_view.h"

namespace pdt::cli {

struct ReceiveOptions {
    bool help = false;
    // The port (the device, or on Windows COMn of iComNum), the settings
    // (defaults, then the settings file, then the options), --detect,
    // --wait and its limit.
    DownloadSetup download;
    RecordRules records;  // --raw-quantity, --encoding
    std::optional<std::string> iniFile;
    std::optional<OutputFormat> format;  // unset: chosen by where the output goes
    CsvDialect csv;                      // --delimiter, --bom, --raw-csv, csv-excel
    std::optional<std::string> outputFile;
    std::optional<std::string> transcriptFile;
    ProgressMode progress = ProgressMode::kAuto;
    std::vector<std::string> warnings;  // settings file values that were ignored
};

// The tables. Every option that may come in a download request to the
// bridge says so (OptionEntry::inRequest).
const OptionTable& ReceiveOptionTable();
const OptionTable& WatchOptionTable();
// The download options alone (line, protocol, --ini, records), for tables
// that offer them beside their own (pdt serve).
std::vector<OptionEntry> DownloadOptionEntries();

// Parses a command line of `table` (receive's by default), reading the
// settings file when --ini is given. Throws UsageError.
ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args,
                                   const OptionTable& table = ReceiveOptionTable());

// The format when none was asked for: a table for a terminal, CSV for a pipe
// or a file, JSON for a file named *.json, XLSX for *.xlsx.
OutputFormat ChooseFormat(const ReceiveOptions& options, bool stdoutIsTerminal);

// The speeds the tool accepts, shared by the checks and the help text.
const std::vector<int>& AllowedBaudRates();

// The port used when none is given: COMn of iComNum on Windows; on POSIX
// none (the device must be named). Per system: posix/, win32/.
std::optional<std::string> DefaultPort(const DriverSettings& settings);

}  // namespace pdt::cli
