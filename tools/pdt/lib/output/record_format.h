// The received records as text: an aligned table for people, CSV (RFC 4180)
// and JSON for programs, each from the records' views (record_view.h). CSV
// prints the texts as they came (or decoded by --encoding), the table with
// control bytes escaped (TerminalSafe); JSON escapes what is not valid UTF-8
// so that the document stays valid, and keeps the exact bytes beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_list.h"
#include "lib/output/record_view.h"

namespace pdt::cli {

enum class OutputFormat { kTable, kCsv, kJson };

std::string FormatTable(const std::vector<Record>& records, const RecordRules& rules = {});
std::string FormatCsv(const std::vector<Record>& records, const RecordRules& rules = {});
std::string FormatJson(const std::vector<Record>& records, const RecordRules& rules = {});
std::string FormatRecords(const std::vector<Record>& records, OutputFormat format,
                          const RecordRules& rules = {});

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace pdt::cli
