// pdt.exe has no XLSX: libxlsxwriter is not built for mingw. CSV with
// --format csv-excel opens right in Excel there.
#include "lib/output/xlsx_book.h"

namespace pdt::cli {

bool XlsxAvailable() {
    return false;
}

std::string FormatXlsx(const std::vector<Record>&, const RecordRules&, const RecordsSource&) {
    throw XlsxError(
        "this pdt.exe has no XLSX; use --format csv-excel, which Excel opens right too");
}

}  // namespace pdt::cli
