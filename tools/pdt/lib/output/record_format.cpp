/*
 * Turns received records into an aligned table, CSV or JSON, building every row from ViewOf so
 * that all three show the same decoded barcode and parsed quantity. The table escapes control
 * bytes with TerminalSafe and pads by DisplayWidth. CSV guards cells against formulas unless the
 * dialect is raw. JSON builds one object per record and joins them with JsonLines.
 */
#include "lib/output/record_format.h"

#include <algorithm>
#include <utility>

#include "core/records/result_builder.h"
#include "lib/output/json_writer.h"
#include "lib/text/utf8.h"

namespace pdt::cli {

CsvDialect ExcelCsvDialect() { return {.delimiter = ';', .bom = true}; }

std::string CsvField(std::string_view text, char delimiter) {
    // The trailing zero ends the set for find_first_of, so only the delimiter, the quote, CR and
    // LF trigger quoting.
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    bool needsQuotes = text.find_first_of(special) != std::string_view::npos;
    if (!needsQuotes) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // A quote inside is doubled, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string SpreadsheetSafe(std::string_view cell) {
    const size_t first = cell.find_first_not_of(' ');
    // An empty cell or one of spaces only has no first character to test and is returned as it is.
    if (first == std::string_view::npos) return std::string(cell);
    const bool formula = std::string_view("=+-@\t\r").find(cell[first]) != std::string_view::npos;
    // A signed whole number such as -5 passes ParseQuantity and keeps its sign, while =SUM(A1)
    // becomes '=SUM(A1).
    if (!formula || ParseQuantity(cell)) return std::string(cell);
    return "'" + std::string(cell);
}

std::string FormatCsv(const std::vector<Record>& records, const RecordRules& rules,
                      const CsvDialect& dialect) {
    const char d = dialect.delimiter;
    // The mark goes before the header row, so the header's first cell is read as UTF-8 too.
    std::string out = dialect.bom ? "\xEF\xBB\xBF" : "";
    out += std::string("barcode") + d + "quantity\r\n";
    for (const Record& record : records) {
        const RecordView view = ViewOf(record, rules);
        if (dialect.raw) {
            // The cells as the terminal sent them: its bytes, decoded only by a
            // named --encoding, for scripts that compare them with other data.
            const std::string barcode = rules.encoding ? view.barcodeText : record.barcode;
            // A parsed quantity is written as its number; otherwise, without a named encoding, the
            // raw bytes replace the decoded text.
            std::string quantity = view.ShownQuantity();
            if (!view.quantityNumber && !rules.encoding) quantity = record.quantity;
            out += CsvField(barcode, d) + d + CsvField(quantity, d) + "\r\n";
        } else {
            // SpreadsheetSafe runs before CsvField, so the guarding apostrophe ends up inside any
            // quotes the field needs.
            out += CsvField(SpreadsheetSafe(view.ShownBarcode()), d) + d +
                   CsvField(SpreadsheetSafe(view.ShownQuantity()), d) + "\r\n";
        }
    }
    return out;
}

std::string FormatJson(const std::vector<Record>& records, const RecordRules& rules) {
    std::vector<std::string> objects;
    objects.reserve(records.size());
    for (const Record& record : records) {
        JsonObject object(JsonObject::Style::kSpaced);
        AddRecordMembers(object, ViewOf(record, rules));
        objects.push_back(object.Text());
    }
    return JsonLines(objects);
}

std::string FormatTable(const std::vector<Record>& records, const RecordRules& rules) {
    const std::string number = "#", barcode = "Barcode", quantity = "Quantity";
    // The number column fits both its heading and the widest row number: 120 records give width 3.
    size_t numberWidth = std::max(number.size(), std::to_string(records.size()).size());
    size_t barcodeWidth = barcode.size();
    size_t quantityWidth = quantity.size();
    // What the terminal shows: its control bytes escaped.
    std::vector<std::pair<std::string, std::string>> shown;
    shown.reserve(records.size());
    for (const Record& record : records) {
        const RecordView view = ViewOf(record, rules);
        shown.emplace_back(TerminalSafe(view.ShownBarcode()), TerminalSafe(view.ShownQuantity()));
        barcodeWidth = std::max(barcodeWidth, DisplayWidth(shown.back().first));
        quantityWidth = std::max(quantityWidth, DisplayWidth(shown.back().second));
    }
    // Widths are in DisplayWidth units, which are code points for valid UTF-8 and bytes otherwise;
    // a text already wider than the column gets no padding.
    auto pad = [](std::string_view text, size_t width) {
        size_t used = DisplayWidth(text);
        return std::string(width > used ? width - used : 0, ' ');
    };
    auto row = [&](const std::string& n, std::string_view b, std::string_view q) {
        // Numbers line up on the right, texts on the left.
        return pad(n, numberWidth) + n + "  " + std::string(b) + pad(b, barcodeWidth) + "  " +
               pad(q, quantityWidth) + std::string(q) + "\n";
    };
    // The heading row goes through the same row builder, so headings align exactly like the cells
    // below them.
    std::string out = row(number, barcode, quantity);
    out += std::string(numberWidth, '-') + "  " + std::string(barcodeWidth, '-') + "  " +
           std::string(quantityWidth, '-') + "\n";
    for (size_t i = 0; i < records.size(); ++i) {
        out += row(std::to_string(i + 1), shown[i].first, shown[i].second);
    }
    return out;
}

}  // namespace pdt::cli
