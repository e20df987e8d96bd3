/*
 * Builds the per-record view shared by every output and checks a download's quantities. ViewOf
 * keeps views into the record's bytes, parses the quantity unless rawQuantity is set, and decodes
 * both texts by the rules' encoding. AddRecordMembers turns a view into JSON members through
 * AddText. FindBadQuantities runs the same quantity rule over all records, describes only the
 * first failure, adds a total when there are more, and then proposes a quantity field from the
 * whole-number bitmask.
 */
#include "lib/output/record_view.h"

#include <algorithm>

#include "core/records/result_builder.h"
#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

// A text member; one that is not valid UTF-8 also gets "<name>_hex" with its
// exact bytes, since \u00XX alone cannot tell a byte from a character.
void AddText(JsonObject& object, const std::string& name, std::string_view bytes,
             const std::string& decoded, bool encodingNamed) {
    // The member under `name` always holds the raw bytes; "_hex" follows only for invalid UTF-8,
    // and "_text" only when an encoding was named or decoding changed the text.
    object.String(name, bytes);
    if (!IsValidUtf8(bytes)) object.String(name + "_hex", Hex(bytes));
    if (encodingNamed || decoded != bytes) object.String(name + "_text", decoded);
}

}  // namespace

std::string RecordView::ShownBarcode() const { return barcodeText; }

std::string RecordView::ShownQuantity() const {
    if (quantityNumber) return std::to_string(*quantityNumber);
    return quantityText;
}

RecordView ViewOf(const Record& record, const RecordRules& rules) {
    RecordView view;
    // barcode and quantity are string_views into the record, so the view is usable only while the
    // record lives.
    view.barcode = record.barcode;
    view.quantity = record.quantity;
    // With rawQuantity the number stays empty and ShownQuantity falls back to the decoded text.
    if (!rules.rawQuantity) view.quantityNumber = ParseQuantity(record.quantity);
    view.barcodeText = DecodeText(record.barcode, rules.Encoding());
    view.quantityText = DecodeText(record.quantity, rules.Encoding());
    view.encodingNamed = rules.encoding.has_value();
    return view;
}

void AddRecordMembers(JsonObject& object, const RecordView& view) {
    AddText(object, "barcode", view.barcode, view.barcodeText, view.encodingNamed);
    if (view.quantityNumber) {
        object.Number("quantity", *view.quantityNumber);
    } else {
        AddText(object, "quantity", view.quantity, view.quantityText, view.encodingNamed);
    }
}

namespace {

// The first field other than the quantity and barcode fields that held a
// whole number in every record (none: 0).
int32_t WholeNumberField(uint64_t wholeNumberFields, const DriverSettings& settings,
                         int32_t fields) {
    // The mask has only 64 bits: a count of 70 fields scans fields 1 to 64, and an unknown count
    // of 0 or less scans all 64 as well.
    const int32_t last = fields > 0 ? std::min(fields, 64) : 64;
    for (int32_t field = 1; field <= last; ++field) {
        if (field == settings.quantityField || field == settings.barcodeField) continue;
        // Bit field-1 stands for the field: a mask of 0b111 with quantity field 1 and barcode
        // field 2 returns 3.
        if (wholeNumberFields >> (field - 1) & 1) return field;
    }
    return 0;
}

}  // namespace

QuantityFindings FindBadQuantities(const std::vector<Record>& records, const RecordRules& rules,
                                   const DriverSettings& settings, int32_t fields,
                                   uint64_t wholeNumberFields) {
    QuantityFindings findings;
    if (rules.rawQuantity) return findings;
    for (size_t i = 0; i < records.size(); ++i) {
        if (ParseQuantity(records[i].quantity)) continue;
        // The post-increment counts every bad record but lets only the first one, seen while bad
        // was still 0, build a message.
        if (findings.bad++ > 0) continue;
        const std::string cause = "is --quantity-field (" + std::to_string(settings.quantityField) +
                                  ") right? the record has " + std::to_string(fields) + " field" +
                                  (fields == 1 ? "" : "s");
        const std::string& quantity = records[i].quantity;
        findings.messages.push_back(
            "record " + std::to_string(i + 1) + " (barcode \"" + TerminalSafe(records[i].barcode) +
            "\"): the quantity \"" + TerminalSafe(quantity) +
            "\" (bytes: " + (quantity.empty() ? std::string("none") : SpacedHex(quantity)) +
            ") is not a 32-bit whole number; " + cause + " (--raw-quantity keeps such text)");
    }
    if (findings.bad > 1) {
        findings.messages.push_back(std::to_string(findings.bad) +
                                    " records in all have such a quantity");
    }
    // A field is suggested only when some quantity failed, so a clean download returns no messages
    // at all.
    if (findings.bad == 0) return findings;
    if (const int32_t field = WholeNumberField(wholeNumberFields, settings, fields)) {
        findings.suggestedQuantityField = field;
        const std::string number = std::to_string(field);
        findings.messages.push_back("field " + number +
                                    " holds whole numbers: try --quantity-field " + number);
    }
    return findings;
}

}  // namespace pdt::cli
