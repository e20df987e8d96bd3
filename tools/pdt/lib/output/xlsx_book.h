// The records as an XLSX workbook, the form in which a spreadsheet takes a
// barcode for text (never 4.6E+12) and a quantity for a number: one sheet
// with a bold, frozen header row and an autofilter, the barcodes as text
// cells, the valid quantities as numbers, a quantity that breaks the rule as
// text with a yellow fill and a comment, the columns as wide as their
// contents, and the terminal's file name and the download's time in the
// document's properties. Written by libxlsxwriter on both systems.
#pragma once

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records/record_list.h"
#include "lib/output/record_view.h"

namespace pdt::cli {

class XlsxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the records came from, for the formats that carry it (XLSX's
// document properties).
struct RecordsSource {
    std::optional<std::string> fileName;  // the terminal's file name, bytes as received
    std::time_t downloadedAt = 0;         // 0: now
};

// Whether this build writes XLSX (every build of pdt does).
bool XlsxAvailable();

// The workbook's bytes. Throws XlsxError when it cannot be made (no
// temporary folder, no room for its temporary files).
std::string FormatXlsx(const std::vector<Record>& records, const RecordRules& rules,
                       const RecordsSource& source);

}  // namespace pdt::cli
