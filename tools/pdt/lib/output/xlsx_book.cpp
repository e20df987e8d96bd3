// XLSX through libxlsxwriter (Debian's on Linux, built from Debian's source
// for mingw), which writes a workbook only into a file: it is made in a
// private temporary folder (lib/console/private_folder.h: no other user can
// put a file or a link where it goes), read back and removed with the folder.
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "lib/console/private_folder.h"
#include "lib/output/xlsx_book.h"
#include "lib/text/local_time.h"
#include "lib/text/utf8.h"
#include "pdt_version.h"

namespace pdt::cli {
namespace {

constexpr double kQuantityWidth = 12;
constexpr size_t kMinBarcodeWidth = 14, kMaxBarcodeWidth = 60;

std::string Stamp(std::time_t moment) {
    const std::tm local = LocalTime(moment);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

void Check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) {
        throw XlsxError(std::string("cannot write the XLSX file (") + what +
                        "): " + lxw_strerror(error));
    }
}

void WriteSheet(lxw_workbook* book, const std::vector<Record>& records, const RecordRules& rules) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Records");
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_THIN);
    // "@": a text column, so that a barcode typed in later stays text too.
    lxw_format* text = workbook_add_format(book);
    format_set_num_format(text, "@");
    lxw_format* bad = workbook_add_format(book);
    format_set_num_format(bad, "@");
    format_set_bg_color(bad, LXW_COLOR_YELLOW);
    format_set_font_color(bad, LXW_COLOR_RED);

    Check(worksheet_write_string(sheet, 0, 0, "barcode", header), "header");
    Check(worksheet_write_string(sheet, 0, 1, "quantity", header), "header");
    size_t barcodeWidth = kMinBarcodeWidth;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto row = static_cast<lxw_row_t>(i + 1);
        const RecordView view = ViewOf(records[i], rules);
        const std::string barcode = view.ShownBarcode();
        barcodeWidth = std::max(barcodeWidth, DisplayWidth(barcode) + 2);
        // Strings are never formulas in XLSX, whatever they begin with.
        Check(worksheet_write_string(sheet, row, 0, barcode.c_str(), text), "barcode");
        if (view.quantityNumber) {
            Check(worksheet_write_number(sheet, row, 1, *view.quantityNumber, nullptr), "quantity");
        } else if (rules.rawQuantity) {
            Check(worksheet_write_string(sheet, row, 1, view.quantityText.c_str(), text),
                  "quantity");
        } else {
            Check(worksheet_write_string(sheet, row, 1, view.quantityText.c_str(), bad),
                  "quantity");
            Check(worksheet_write_comment(sheet, row, 1,
                                          "not a 32-bit whole number: is --quantity-field "
                                          "(c_CountFldNum) right?"),
                  "comment");
        }
    }
    worksheet_set_column(sheet, 0, 0, static_cast<double>(std::min(barcodeWidth, kMaxBarcodeWidth)),
                         text);
    worksheet_set_column(sheet, 1, 1, kQuantityWidth, nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(records.size()), 1);
}

}  // namespace

bool XlsxAvailable() {
    return true;
}

std::string FormatXlsx(const std::vector<Record>& records, const RecordRules& rules,
                       const RecordsSource& source) {
    std::optional<PrivateFolder> folder;
    try {
        folder.emplace("pdt-xlsx-");
    } catch (const PrivateFolderError& error) {
        throw XlsxError(std::string("cannot write the XLSX file: ") + error.what());
    }
    // The C runtime's narrow form of the folder, which libxlsxwriter's fopen
    // and open take; the separator is one that both systems read.
    std::string tmpdir = folder->NarrowPath();
    const std::string path = tmpdir + "/records.xlsx";
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (!book) throw XlsxError("cannot start the XLSX file");

    const std::time_t when = source.downloadedAt ? source.downloadedAt : std::time(nullptr);
    std::string title = source.fileName ? DecodeText(*source.fileName, rules.Encoding()) : "";
    std::string subject = "records of the Zebex Z-2030 terminal";
    std::string comments = "downloaded " + Stamp(when) +
                           (title.empty() ? "" : " from the terminal's file " + title) +
                           " by pdt " PDT_VERSION_STRING;
    lxw_doc_properties properties{};
    properties.title = title.data();
    properties.subject = subject.data();
    properties.comments = comments.data();
    properties.created = when;
    try {
        Check(workbook_set_properties(book, &properties), "properties");
        WriteSheet(book, records, rules);
    } catch (...) {
        workbook_close(book);
        throw;
    }
    Check(workbook_close(book), "closing");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) throw XlsxError("cannot read back the XLSX file");
    return bytes.str();
}

}  // namespace pdt::cli
