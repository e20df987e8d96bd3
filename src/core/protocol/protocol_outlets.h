// What the terminal protocol machine needs of the world around it.
//
// The machine answers the terminal and reports its progress (records
// included) only through these outlets, so it runs the same behind a serial port, in a
// test, or in a fuzzer. Calls arrive in the order the bytes arrived, on the
// thread that drives the machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/protocol/exchange_progress.h"

namespace pdt {

class ProtocolOutlets {
  public:
    virtual ~ProtocolOutlets() = default;

    // Queue one reply byte / one reply block for the terminal (never waits).
    // Each call is queued whole or not at all: one that does not fit raises
    // and leaves nothing of itself behind.
    virtual void SendByte(uint8_t value) = 0;
    virtual void SendBlock(const uint8_t* data, uint16_t count) = 0;

    // What the exchange has learnt (see exchange_progress.h); a completed
    // record comes as kRecordReceived, its texts bytes as received.
    virtual void Progress(const ProgressEvent& event) = 0;

    // A new exchange starts: drop the records of the previous one.
    virtual void ClearRecords() = 0;
};

}  // namespace pdt
