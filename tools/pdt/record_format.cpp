/*
 * Turns received records into an aligned table, CSV or JSON. FormatRecords picks the writer, but
 * when a decoder is set and the format is not JSON, it first decodes both fields of every record
 * and calls itself again without a decoder. This way the table and CSV show decoded text, while
 * JSON keeps the exact bytes and adds the *_text members. Utf8SequenceLength is the one UTF-8
 * check under IsValidUtf8 and JsonString. TerminalSafe and DisplayWidth treat a text as UTF-8 only
 * when all of it is valid, and otherwise go byte by byte.
 */
#include "record_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/records/result_builder.h"

namespace pdt::cli {
namespace {

// Length of the valid UTF-8 sequence at `pos`, 0 when the byte there does not
// start one (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(pos);
    // ASCII is a one-byte sequence of its own. Continuation bytes 80h-BFh and leads F8h-FFh fall
    // through to the final else and give 0.
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t min;
    uint32_t cp;
    // The lead byte's high bits give the length (110xxxxx two, 1110xxxx three, 11110xxx four) and
    // its low bits start the code point. `min` is the smallest code point that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so the loop below never reads past the
    // end.
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // For example, C0 80 decodes to 0, which is below min 80h, so this overlong form is rejected.
    // ED A0 80 decodes to D800h, a surrogate, and is rejected too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void AppendUnicodeEscape(std::string& out, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
}

// Two lowercase digits per byte, high nibble first: the bytes FF 01 give "ff01".
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// One JSON member; a text that is not valid UTF-8 also gets "<name>_hex" with
// its exact bytes, since \u00XX alone cannot tell a byte from a character.
void AppendJsonMember(std::string& out, const char* name, std::string_view value) {
    out += '"';
    out += name;
    out += "\": ";
    out += JsonString(value);
    if (!IsValidUtf8(value)) {
        out += ", \"";
        out += name;
        out += "_hex\": \"" + Hex(value) + '"';
    }
}

}  // namespace

// An empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string TerminalSafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Decided once for the whole text. Bytes 80h-9Fh are escaped one by one only when the text is
    // not UTF-8, where they cannot be continuation bytes.
    const bool utf8 = IsValidUtf8(text);
    std::string out;
    out.reserve(text.size());
    auto escape = [&](uint8_t b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80 && b <= 0x9F)) {
            escape(b);
        } else if (utf8 && b == 0xC2 && i + 1 < text.size() &&
                   static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
            escape(b);
            escape(static_cast<uint8_t>(text[++i]));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

size_t DisplayWidth(std::string_view text) {
    if (!IsValidUtf8(text)) return text.size();
    // Counts every byte that is not a continuation byte (10xxxxxx), that is, one per code point.
    // For example, C3 A9 31 gives 2.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        size_t length = Utf8SequenceLength(text, pos);
        auto b = static_cast<uint8_t>(text[pos]);
        // An invalid byte is escaped alone and the scan moves on by one byte, so the sequence
        // after it can still be recognised and the output stays valid UTF-8.
        if (length == 0) {
            AppendUnicodeEscape(out, b);
            pos += 1;
            continue;
        }
        if (length == 1) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        AppendUnicodeEscape(out, b);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
        } else {
            // Multi-byte sequences are already valid UTF-8 and are copied unchanged.
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    out += '"';
    return out;
}

std::string CsvField(std::string_view text) {
    // Quotes are added only for a comma, quote, CR or LF, so an empty text stays an empty,
    // unquoted field. For example, a"b becomes "a""b".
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

std::string FormatCsv(const std::vector<Record>& records) {
    // The header line is always written, even with no records. Lines end in CRLF.
    std::string out = "barcode,quantity\r\n";
    for (const auto& r : records) {
        out += CsvField(r.barcode) + ',' + CsvField(r.quantity) + "\r\n";
    }
    return out;
}

FormatOptions FormattingFor(const ReceiveOptions& options) {
    FormatOptions formatting;
    formatting.numericQuantities = !options.rawQuantity;
    if (options.encoding) {
        const TextEncoding encoding = *options.encoding;
        // The encoding is captured by value, so the function does not depend on `options` staying
        // alive.
        formatting.decode = [encoding](std::string_view text) {
            return DecodeText(text, encoding);
        };
    }
    return formatting;
}

std::string FormatJson(const std::vector<Record>& records, const FormatOptions& options) {
    if (records.empty()) return "[]\n";
    std::string out = "[\n";
    for (size_t i = 0; i < records.size(); ++i) {
        out += "  {";
        AppendJsonMember(out, "barcode", records[i].barcode);
        if (options.decode) {
            out += ", \"barcode_text\": " + JsonString(options.decode(records[i].barcode));
        }
        out += ", ";
        // With numeric quantities off, `number` is always empty and the quantity takes the string
        // path.
        const auto number =
            options.numericQuantities ? ParseQuantity(records[i].quantity) : std::nullopt;
        if (number) {
            out += "\"quantity\": " + std::to_string(*number);
        } else {
            AppendJsonMember(out, "quantity", records[i].quantity);
            // quantity_text appears only for a quantity that was not written as a number.
            if (options.decode) {
                out += ", \"quantity_text\": " + JsonString(options.decode(records[i].quantity));
            }
        }
        // A comma follows every object except the last.
        out += i + 1 < records.size() ? "},\n" : "}\n";
    }
    out += "]\n";
    return out;
}

std::string FormatTable(const std::vector<Record>& records) {
    const std::string number = "#", barcode = "Barcode", quantity = "Quantity";
    // The "#" column is as wide as the digits of the record count, and never narrower than the
    // header: 120 records give 3.
    size_t numberWidth = std::max(number.size(), std::to_string(records.size()).size());
    size_t barcodeWidth = barcode.size();
    size_t quantityWidth = quantity.size();
    // What the terminal shows: its control bytes escaped.
    std::vector<std::pair<std::string, std::string>> shown;
    shown.reserve(records.size());
    for (const auto& r : records) {
        shown.emplace_back(TerminalSafe(r.barcode), TerminalSafe(r.quantity));
        // Widths are measured on the escaped text, so the padding matches what is printed: a
        // "\x1B" counts as 4 columns.
        barcodeWidth = std::max(barcodeWidth, DisplayWidth(shown.back().first));
        quantityWidth = std::max(quantityWidth, DisplayWidth(shown.back().second));
    }
    auto pad = [](std::string_view text, size_t width) {
        size_t used = DisplayWidth(text);
        // A text that is already at or over the width gets no padding instead of an underflow.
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
                          const FormatOptions& options) {
    if (format != OutputFormat::kJson && options.decode) {
        std::vector<Record> decoded;
        decoded.reserve(records.size());
        for (const auto& r : records) {
            decoded.push_back({options.decode(r.barcode), options.decode(r.quantity)});
        }
        // The empty decoder stops the recursion, so the second call goes straight to the switch.
        return FormatRecords(decoded, format, {options.numericQuantities, {}});
    }
    switch (format) {
        case OutputFormat::kTable:
            return FormatTable(records);
        case OutputFormat::kCsv:
            return FormatCsv(records);
        case OutputFormat::kJson:
            return FormatJson(records, options);
    }
    // Reached only for a value outside the three formats.
    return {};
}

}  // namespace pdt::cli
