/*
 * Holds one exchange's records in a vector: Append copies both texts in, Snapshot copies the whole
 * list, and Take swaps it out.
 */
#include "core/records/record_list.h"

namespace pdt {

void RecordList::Clear() {
    records_.clear();
}

void RecordList::Append(std::string_view barcode, std::string_view quantity) {
    records_.push_back(Record{std::string(barcode), std::string(quantity)});
}

size_t RecordList::Count() const {
    return records_.size();
}

std::vector<Record> RecordList::Snapshot() const {
    return records_;
}

std::vector<Record> RecordList::Take() {
    std::vector<Record> taken;
    // The swap leaves records_ empty without copying any record.
    taken.swap(records_);
    return taken;
}

}  // namespace pdt
