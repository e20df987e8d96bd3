// Feeds arbitrary bytes and arbitrary protocol settings into the protocol
// machine. The input is read as a small program so that the fuzzer gets past
// the checksums: frames are written with the right sum by the harness.
//
// Input layout:
//   12 bytes  c_FormNum, c_CodeFldNum, c_CountFldNum (int32, little-endian)
//   then ops, each led by one tag byte t:
//     t >> 6 == 0  raw:    the next (t & 3Fh) + 1 bytes go to the machine as they are
//     t >> 6 == 1  frame:  next byte L, then L data bytes; the machine gets L,
//                          the data and their checksum (a wrong sum when t & 1)
//     t >> 6 == 2  header: next byte k; the machine gets STX, k * 8 header
//                          bytes from the input (ETX turned into '.', padded
//                          with '.'), then ETX
//     t == FFh     flood: 131072 empty frames (past the record cap), fewer
//                  once the exchange has ended; one tag of 256, and only the
//                  first flood of an input runs (later ones are no-ops), so
//                  no input takes longer than one trip to the cap
//     t >> 6 == 3  otherwise control: StartExchange when t & 1 is 0, else
//                  StopExchange
// Missing bytes at the end of the input shorten the op.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/protocol/protocol_machine.h"
#include "fuzz_reader.h"

namespace {

using namespace pdt;

// Checks what must hold whatever the bytes: events carry the current exchange
// number, records are numbered from 1 and never pass the cap, a block sent
// is one whole request (STX first, ETX last, at most STX C U digit ETX), a
// record side is one field, an exchange ends at most once, and only at the
// cap for too many records.
class CheckingOutlets : public ProtocolOutlets {
  public:
    uint32_t exchange = 0;
    int32_t records = 0;
    bool ended = false;

    void SendByte(uint8_t) override {}
    void SendBlock(const uint8_t* data, uint16_t count) override {
        if (count < 2 || count > 5) std::abort();
        if (data[0] != wire::STX || data[count - 1] != wire::ETX) std::abort();
    }
    void Progress(const ProgressEvent& event) override {
        if (event.exchange != exchange) std::abort();
        switch (event.kind) {
            case ProgressEvent::Kind::kRecordReceived:
                // Each side comes from at most one field frame of the record.
                if (event.text.size() > 255 || event.quantity.size() > 255) std::abort();
                if (event.index != ++records) std::abort();
                if (records > kMaxRecordsPerExchange) std::abort();
                break;
            case ProgressEvent::Kind::kExchangeEnded:
                if (ended) std::abort();
                ended = true;
                if (event.end == ExchangeEnd::kTooManyRecords && records != kMaxRecordsPerExchange)
                    std::abort();
                break;
            default:
                break;
        }
        ForEachProgressLine(event, [](std::string_view label, std::string_view) {
            if (label.empty()) std::abort();
        });
    }
    void ClearRecords() override {
        ++exchange;
        records = 0;
        ended = false;
    }
};

using Reader = pdt::fuzz::FuzzReader;

void CheckState(const ProtocolMachine& machine) {
    const int32_t state = machine.State();
    if (state < -1 || state > 17 || state == 8) std::abort();
}

void FeedFrame(ProtocolMachine& machine, Reader& in, bool wrongSum) {
    const std::string_view data = in.Take(in.Byte());
    uint8_t sum = 0;
    machine.ProcessByte(static_cast<uint8_t>(data.size()));
    for (char c : data) {
        machine.ProcessByte(static_cast<uint8_t>(c));
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    machine.ProcessByte(wrongSum ? static_cast<uint8_t>(sum + 1) : sum);
}

void FeedEmptyFrames(ProtocolMachine& machine) {
    constexpr size_t kFrames = 131072;
    for (size_t i = 0; i < kFrames; ++i) {
        const int32_t state = machine.State();
        if (state == ProtocolMachine::kStopped || state == ProtocolMachine::kDone) return;
        machine.ProcessByte(0);
        machine.ProcessByte(0);
    }
}

void FeedHeader(ProtocolMachine& machine, Reader& in) {
    const size_t length = size_t{in.Byte()} * 8;
    const std::string_view given = in.Take(length);
    machine.ProcessByte(wire::STX);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = i < given.size() ? static_cast<uint8_t>(given[i]) : '.';
        machine.ProcessByte(b == wire::ETX ? '.' : b);
    }
    machine.ProcessByte(wire::ETX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    DriverSettings settings;
    settings.table = in.Int32();
    settings.barcodeField = in.Int32();
    settings.quantityField = in.Int32();
    CheckingOutlets outlets;
    ProtocolMachine machine(settings, outlets);
    bool flooded = false;

    while (!in.Empty()) {
        const uint8_t tag = in.Byte();
        switch (tag >> 6) {
            case 0:
                for (char c : in.Take((tag & 0x3F) + 1u))
                    machine.ProcessByte(static_cast<uint8_t>(c));
                break;
            case 1:
                FeedFrame(machine, in, tag & 1);
                break;
            case 2:
                FeedHeader(machine, in);
                break;
            default:
                if (tag == 0xFF) {
                    if (!flooded) FeedEmptyFrames(machine);
                    flooded = true;
                } else if (tag & 1) {
                    machine.StopExchange();
                } else {
                    machine.StartExchange();
                }
                break;
        }
        CheckState(machine);
    }
    return 0;
}
