// One record as the tool shows it, made in one place for every output: the
// table, CSV and JSON of `pdt receive` and `pdt watch`, and the bridge's
// records and events. The record keeps the bytes the terminal sent; the view
// adds the quantity by PDT.dll's rule (core's ParseQuantity: a 32-bit whole
// number) and the texts decoded by --encoding (by default: UTF-8 when the
// bytes are valid UTF-8, else cp1251; TextEncoding::kAuto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "lib/output/json_writer.h"
#include "lib/text/text_encoding.h"

namespace pdt::cli {

// How records are shown.
struct RecordRules {
    bool rawQuantity = false;                // the quantity field's text as it came
    std::optional<TextEncoding> encoding{};  // the terminal's code page, when named

    TextEncoding Encoding() const { return encoding.value_or(TextEncoding::kAuto); }
};

struct RecordView {
    std::string_view barcode;                 // bytes as received
    std::string_view quantity;                // bytes as received
    std::optional<int32_t> quantityNumber;    // by the quantity rule, unless rawQuantity
    std::string barcodeText;                  // decoded (RecordRules::Encoding)
    std::string quantityText;                 // decoded
    bool encodingNamed = false;               // --encoding was given

    // What a person or a spreadsheet reads: the decoded text, or the bytes;
    // a valid quantity as its number.
    std::string ShownBarcode() const;
    std::string ShownQuantity() const;
};

// The view of `record`, which must outlive it.
RecordView ViewOf(const Record& record, const RecordRules& rules);

// The record's JSON members: "barcode" (and "barcode_hex" with its exact
// bytes when they are not UTF-8, "barcode_text" with an encoding), then
// "quantity", a number by the rule or else a text with the same companions.
void AddRecordMembers(JsonObject& object, const RecordView& view);

// What the quantity rule found in a download.
struct QuantityFindings {
    size_t bad = 0;                     // records whose quantity is no 32-bit whole number
    std::vector<std::string> messages;  // the first such record named, then the count
    // When some quantity broke the rule: the first field other than the
    // barcode and quantity fields that held a whole number in every record,
    // the likely quantity field.
    std::optional<int64_t> suggestedQuantityField;
};

// The records whose quantity breaks the rule (none with rawQuantity); the
// first is described with what usually causes it. `fields` is what the
// header announced per record; `wholeNumberFields` (bit n-1: field n) the
// fields that held a whole number in every record, the first of which is
// offered as the quantity field.
QuantityFindings FindBadQuantities(const std::vector<Record>& records, const RecordRules& rules,
                                   const DriverSettings& settings, int32_t fields,
                                   uint64_t wholeNumberFields = 0);

}  // namespace pdt::cli
