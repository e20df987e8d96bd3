// Outlets that remember every call, in order, for the protocol tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/protocol_outlets.h"
#include "core/records/record_list.h"

namespace pdt {

inline void PrintTo(const Record& r, std::ostream* os) {
    *os << '{' << ::testing::PrintToString(r.barcode) << ", "
        << ::testing::PrintToString(r.quantity) << '}';
}

}  // namespace pdt

namespace pdt::testing {

struct LogLine {
    uint32_t exchange;
    std::string label;
    std::string payload;
    bool operator==(const LogLine&) const = default;
    friend void PrintTo(const LogLine& l, std::ostream* os) {
        *os << '{' << l.exchange << ", " << ::testing::PrintToString(l.label + l.payload) << '}';
    }
};

class RecordingOutlets : public ProtocolOutlets {
  public:
    // One entry per SendByte / SendBlock call, so the split into QueueByte and
    // QueueBlock stays visible.
    std::vector<std::vector<uint8_t>> sends;
    std::vector<LogLine> log;  // the dialog's lines for the events, in order
    std::vector<Record> records;
    std::vector<uint64_t> wholeNumberFields;  // per record, as its event reported them
    std::vector<ExchangeEnd> ends;
    std::vector<uint32_t> answered;  // the exchanges whose opening the terminal answered
    int clears = 0;
    bool failSends = false;
    // Bytes the transmit queue still takes; like the port, a send that does
    // not fit is refused whole.
    size_t room = SIZE_MAX;
    int32_t failRecord = 0;  // the report of the record with this index runs out of memory

    void SendByte(uint8_t value) override { SendBlock(&value, 1); }
    void SendBlock(const uint8_t* data, uint16_t count) override {
        if (failSends) throw std::runtime_error("send failed");
        if (count > room) throw std::runtime_error("no room for the send");
        room -= count;
        sends.emplace_back(data, data + count);
    }
    void Progress(const ProgressEvent& event) override {
        if (event.kind == ProgressEvent::Kind::kRecordReceived && event.index == failRecord) {
            throw std::bad_alloc();
        }
        ForEachProgressLine(event, [&](std::string_view label, std::string_view payload) {
            log.push_back({event.exchange, std::string(label), std::string(payload)});
        });
        if (event.kind == ProgressEvent::Kind::kRecordReceived) {
            if (event.index != static_cast<int32_t>(records.size()) + 1) {
                throw std::logic_error("record index out of sequence");
            }
            records.push_back({event.text, event.quantity});
            wholeNumberFields.push_back(event.wholeNumberFields);
        }
        if (event.kind == ProgressEvent::Kind::kExchangeEnded) ends.push_back(event.end);
        if (event.kind == ProgressEvent::Kind::kTerminalAnswered) answered.push_back(event.exchange);
    }
    void ClearRecords() override {
        ++clears;
        records.clear();
        wholeNumberFields.clear();
    }

    // Every byte sent, in order, and forget them.
    std::vector<uint8_t> TakeSent() {
        std::vector<uint8_t> bytes;
        for (const auto& s : sends) bytes.insert(bytes.end(), s.begin(), s.end());
        sends.clear();
        return bytes;
    }
};

}  // namespace pdt::testing
