#include "lib/output/record_format.h"

#include "lib/output/xlsx_book.h"

// FormatRecords apart from the formats themselves: it reaches XLSX (a
// temporary file, libxlsxwriter), which the web module's share of the
// library (pdt_cli_portable) leaves out.

namespace pdt::cli {

std::string FormatRecords(const std::vector<Record>& records, OutputFormat format,
                          const RecordRules& rules, const CsvDialect& dialect,
                          const RecordsSource& source) {
    switch (format) {
        case OutputFormat::kTable:
            return FormatTable(records, rules);
        case OutputFormat::kCsv:
            return FormatCsv(records, rules, dialect);
        case OutputFormat::kJson:
            return FormatJson(records, rules);
        case OutputFormat::kXlsx:
            return FormatXlsx(records, rules, source);
    }
    return {};
}

}  // namespace pdt::cli
