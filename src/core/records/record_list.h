// The records read out of the terminal in one exchange.
//
// Each record is kept as its two texts, barcode and quantity, exactly as the
// terminal sent them; they are never joined into one line and split again, so
// a barcode that itself holds "=" survives whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pdt {

struct Record {
    std::string barcode;   // bytes as received, one 8-bit character each
    std::string quantity;  // bytes as received, one 8-bit character each

    bool operator==(const Record&) const = default;
};

// Filled by the exchange on the thread that drives it, read by its owner.
// No lock of its own: a reader on another thread while the exchange runs goes
// through the lock that serialises the exchange (PortExchange::Records).
class RecordList {
  public:
    void Clear();
    void Append(std::string_view barcode, std::string_view quantity);
    size_t Count() const;
    // A copy of the records.
    std::vector<Record> Snapshot() const;
    // The records themselves, moved out: the list is empty afterwards. For
    // the one reader at the end of a reading, which then needs no second copy.
    std::vector<Record> Take();

  private:
    std::vector<Record> records_;
};

}  // namespace pdt
