// The received records as text: an aligned table for people, CSV (RFC 4180)
// and JSON for programs. Barcodes and quantities are the terminal's bytes:
// CSV prints them as they came, the table with control bytes escaped
// (TerminalSafe); JSON escapes what is not valid UTF-8 so that the document
// stays valid.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_list.h"
#include "receive_options.h"

namespace pdt::cli {

std::string FormatTable(const std::vector<Record>& records);
std::string FormatCsv(const std::vector<Record>& records);
struct FormatOptions {
    // A quantity that is a 32-bit whole number (the DLL's rule) is written as
    // a JSON number; any other stays a string.
    bool numericQuantities = false;
    // Turns the terminal's texts into UTF-8 (--encoding): the table and CSV
    // show the decoded texts, JSON keeps the exact ones and adds
    // "barcode_text" (and "quantity_text" for a quantity that is no number).
    std::function<std::string(std::string_view)> decode;
};

// The formatting `pdt receive`'s options ask for: numeric quantities unless
// --raw-quantity, the texts decoded with --encoding.
FormatOptions FormattingFor(const ReceiveOptions& options);

std::string FormatJson(const std::vector<Record>& records, const FormatOptions& options = {});
std::string FormatRecords(const std::vector<Record>& records, OutputFormat format,
                          const FormatOptions& options = {});

// Helpers, public for their tests.
bool IsValidUtf8(std::string_view text);
// A JSON string literal, quotes included. A byte that is not part of a valid
// UTF-8 sequence becomes \u00XX (the byte's value as a code point).
std::string JsonString(std::string_view text);
std::string CsvField(std::string_view text);
// A terminal's bytes made safe to show on a terminal: C0 control bytes and DEL
// become "\xNN" (as in the progress lines), and so do the C1 controls, which
// some terminals obey like ESC sequences: in valid UTF-8 the code points
// U+0080-U+009F (both bytes, "\xC2\x9B"), in other text the bytes 80h-9Fh.
// An already escaped text stays as it is.
std::string TerminalSafe(std::string_view text);
// Columns a text takes on a terminal: code points when valid UTF-8, else bytes.
size_t DisplayWidth(std::string_view text);

}  // namespace pdt::cli
