#include "core/records/record_list.h"

namespace pdt {

void RecordList::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void RecordList::Append(std::string_view barcode, std::string_view quantity) {
    Record record{std::string(barcode), std::string(quantity)};
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

size_t RecordList::Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<Record> RecordList::Snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<Record> RecordList::Take() {
    std::vector<Record> taken;
    std::lock_guard lock(mutex_);
    taken.swap(records_);
    return taken;
}

}  // namespace pdt
