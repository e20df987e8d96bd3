// The received records as text: an aligned table for people, CSV (RFC 4180)
// for spreadsheets and scripts, JSON for programs and XLSX (xlsx_book.h),
// each from the records' views (record_view.h). The table shows control bytes
// escaped (TerminalSafe); JSON keeps the exact bytes, escaping what is not
// valid UTF-8 so that the document stays valid; CSV is UTF-8 text, decoded
// by the encoding, with every cell a spreadsheet would evaluate as a formula
// made plain text (SpreadsheetSafe), unless the dialect asks for raw cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_list.h"
#include "lib/output/record_view.h"
#include "lib/output/xlsx_book.h"

namespace pdt::cli {

enum class OutputFormat { kTable, kCsv, kJson, kXlsx };

// How CSV is written. Lines always end in CRLF (RFC 4180, which every
// spreadsheet reads). A spreadsheet in a locale with a decimal comma
// (Russian) splits on ';' and reads a file without a byte-order mark as its
// ANSI code page: ExcelCsvDialect.
struct CsvDialect {
    char delimiter = ',';
    bool bom = false;  // a UTF-8 byte-order mark first
    bool raw = false;  // cells as the terminal sent them: not decoded, no formula guard
};

// ';', a BOM and CRLF: what Excel in a Russian locale opens by a double click.
CsvDialect ExcelCsvDialect();

std::string FormatTable(const std::vector<Record>& records, const RecordRules& rules = {});
std::string FormatCsv(const std::vector<Record>& records, const RecordRules& rules = {},
                      const CsvDialect& dialect = {});
std::string FormatJson(const std::vector<Record>& records, const RecordRules& rules = {});
// XLSX throws XlsxError (xlsx_book.h).
std::string FormatRecords(const std::vector<Record>& records, OutputFormat format,
                          const RecordRules& rules = {}, const CsvDialect& dialect = {},
                          const RecordsSource& source = {});

// One CSV field, quoted when it holds the delimiter, a quote or a line break.
std::string CsvField(std::string_view text, char delimiter = ',');

// A cell that a spreadsheet would take for a formula (its first character,
// after leading spaces, is = + - @, TAB or CR) with a leading "'", which
// spreadsheets read as "this is text" (the usual guard against formula
// injection); a whole number by the quantity rule ("-5", "+7", "-0") is a
// number, no formula, and stays as it is.
std::string SpreadsheetSafe(std::string_view cell);

}  // namespace pdt::cli
