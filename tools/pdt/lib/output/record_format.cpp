#include "lib/output/record_format.h"

#include <algorithm>
#include <utility>

#include "lib/output/json_writer.h"
#include "lib/text/utf8.h"

namespace pdt::cli {

std::string CsvField(std::string_view text) {
    bool needsQuotes = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!needsQuotes) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string FormatCsv(const std::vector<Record>& records, const RecordRules& rules) {
    std::string out = "barcode,quantity\r\n";
    for (const Record& record : records) {
        const RecordView view = ViewOf(record, rules);
        out += CsvField(view.ShownBarcode()) + ',' + CsvField(view.ShownQuantity()) + "\r\n";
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
    auto pad = [](std::string_view text, size_t width) {
        size_t used = DisplayWidth(text);
        return std::string(width > used ? width - used : 0, ' ');
    };
    auto row = [&](const std::string& n, std::string_view b, std::string_view q) {
        // Numbers line up on the right, texts on the left.
        return pad(n, numberWidth) + n + "  " + std::string(b) + pad(b, barcodeWidth) + "  " +
               pad(q, quantityWidth) + std::string(q) + "\n";
    };
    std::string out = row(number, barcode, quantity);
    out += std::string(numberWidth, '-') + "  " + std::string(barcodeWidth, '-') + "  " +
           std::string(quantityWidth, '-') + "\n";
    for (size_t i = 0; i < records.size(); ++i) {
        out += row(std::to_string(i + 1), shown[i].first, shown[i].second);
    }
    return out;
}

std::string FormatRecords(const std::vector<Record>& records, OutputFormat format,
                          const RecordRules& rules) {
    switch (format) {
        case OutputFormat::kTable:
            return FormatTable(records, rules);
        case OutputFormat::kCsv:
            return FormatCsv(records, rules);
        case OutputFormat::kJson:
            return FormatJson(records, rules);
    }
    return {};
}

}  // namespace pdt::cli
