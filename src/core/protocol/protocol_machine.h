// The PC's side of the terminal download protocol: a state machine advanced by
// exactly one received byte per step.
//
// It answers the terminal and reports its progress, records included, only
// through its ProtocolOutlets, and reads the protocol settings (c_FormNum,
// c_CodeFldNum, c_CountFldNum) each time it needs one, so a change made between
// exchanges applies to the next one.
//
// Threads: none of its own, and no lock: its one driver (DownloadExchange)
// calls it one step at a time, and whoever drives that serialises the calls
// (the session's lock, or one thread), so outlet calls come in the order the
// bytes arrived.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/protocol/protocol_outlets.h"
#include "core/protocol/protocol_wire.h"
#include "core/settings/driver_settings.h"

namespace pdt {

class ProtocolMachine {
  public:
    // States; the numbers are the ones the protocol's state table uses.
    enum : int32_t {
        kStopped = -1,
        kAwaitGreetingAck = 0,  // after ENQ
        kAwaitBel = 1,          // after "U"
        kAwaitAckForEnq = 2,    // after "T"
        kAwaitAckForRx = 3,     // after ENQ
        kAwaitRxAck = 4,        // after STX "RX" ETX
        kAwaitHeaderStx = 5,
        kHeader = 6,
        kHandlingHeader = 7,
        // there is no state 8
        kAwaitTableAck = 9,  // after the header's ENQ
        kAwaitCuAck = 10,    // after STX "CU" digit ETX
        kNameLength = 11,
        kNameData = 12,
        kNameChecksum = 13,
        kFieldLength = 14,
        kFieldData = 15,
        kFieldChecksum = 16,
        kDone = 17,
    };

    ProtocolMachine(const DriverSettings& settings, ProtocolOutlets& outlets);
    ProtocolMachine(const ProtocolMachine&) = delete;
    ProtocolMachine& operator=(const ProtocolMachine&) = delete;

    // One received byte. Exceptions of the outlets pass through; a reply is
    // always queued before the state moves on, so a failed reply leaves the
    // state where it was. The machine's own texts never allocate (each comes
    // from one frame, and their room is reserved), so running out of memory
    // can fail an outlet but never a step halfway. A record whose report
    // fails is not counted, and its texts are gone: nothing of it reaches the
    // next record. After an outlet failed, the caller ends the exchange
    // (AbandonExchange).
    //
    // An exchange takes at most kMaxRecordsPerExchange records: the frame
    // that would complete one more is answered with ESC instead of ACK, and
    // the exchange ends (state -1, kTooManyRecords) with the records it has.
    void ProcessByte(uint8_t value);

    // ENQ to the terminal, then state 0 and the records of the last exchange
    // dropped. When the ENQ cannot be queued nothing changes.
    void StartExchange();
    // State -1, ESC to the terminal; later bytes are ignored.
    void StopExchange();
    // The PC cannot go on (a reply could not be queued, a record could not be
    // kept): state -1, ESC to the terminal when it can still be queued, and
    // the end reported as kPcFailure. A finished or stopped exchange stays as
    // it is. True when a running exchange was ended.
    bool AbandonExchange();

    int32_t State() const;
    // Number of the current exchange, bumped by each StartExchange; passed
    // with every log line.
    uint32_t Exchange() const;

  private:
    void ExpectHandshake(uint8_t value);
    void StartHeader();
    void TakeHeaderByte(uint8_t value);
    void HandleHeader(int32_t dataBytes);
    void ReadDescriptor(int32_t dataBytes);
    uint64_t PresentTables(int32_t dataBytes) const;
    void TakeNameLength(uint8_t value);
    void TakeNameByte(uint8_t value);
    void TakeNameChecksum(uint8_t value);
    void TakeFieldLength(uint8_t value);
    void TakeFieldByte(uint8_t value);
    void TakeFieldChecksum(uint8_t value);
    void NoteWholeNumberField();
    void CompleteRecord();
    void EndExchange(int32_t state, ExchangeEnd why);
    void Report(ProgressEvent::Kind kind);

    const DriverSettings& settings_;
    ProtocolOutlets& outlets_;

    int32_t recordCount_ = 0;
    int32_t fieldsPerRecord_ = 0;
    std::string barcode_;
    std::string quantity_;
    std::string fileName_;
    int32_t fieldNumber_ = 0;
    // The first bytes of the field being received (all a 32-bit whole number
    // can take, with padding), and the field's length so far.
    std::array<char, 24> fieldHead_{};
    int32_t fieldHeadLength_ = 0;
    uint64_t wholeNumberFields_ = 0;  // of the record being received
    int32_t recordsReceived_ = 0;
    uint8_t checksum_ = 0;
    // Header: index of the next byte to store (stops at the capacity).
    // Frame: data bytes still expected.
    int32_t byteCounter_ = 0;
    std::array<uint8_t, wire::kHeaderCapacity> header_{};
    int32_t state_ = kAwaitGreetingAck;
    uint32_t exchange_ = 0;
    ProgressEvent event_;  // reused for every report
};

}  // namespace pdt
