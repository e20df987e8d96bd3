#include "core/protocol/protocol_machine.h"

#include <string_view>

#include "core/records/result_builder.h"

namespace pdt {

namespace {

// A digit's value is its byte minus "0"; the terminal's bytes are not checked
// for being digits.
int32_t DecimalDigits(const uint8_t* digits, size_t count) {
    int32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (int32_t{digits[i]} - '0');
    return value;
}

}  // namespace

ProtocolMachine::ProtocolMachine(const DriverSettings& settings, ProtocolOutlets& outlets)
    : settings_(settings), outlets_(outlets) {
    // Each of these texts holds the data of one frame at most.
    for (std::string* text :
         {&barcode_, &quantity_, &fileName_, &event_.text, &event_.quantity}) {
        text->reserve(wire::kMaxFrameData);
    }
}

void ProtocolMachine::ProcessByte(uint8_t value) {
    switch (state_) {
        case kAwaitGreetingAck:
        case kAwaitBel:
        case kAwaitAckForEnq:
        case kAwaitAckForRx:
        case kAwaitRxAck:
        case kAwaitTableAck:
        case kAwaitCuAck:
            return ExpectHandshake(value);
        case kAwaitHeaderStx:
            if (value == wire::STX) return StartHeader();
            return EndExchange(kStopped, ExchangeEnd::kOutOfTurn);
        case kHeader:
            return TakeHeaderByte(value);
        case kNameLength:
            return TakeNameLength(value);
        case kNameData:
            return TakeNameByte(value);
        case kNameChecksum:
            return TakeNameChecksum(value);
        case kFieldLength:
            return TakeFieldLength(value);
        case kFieldData:
            return TakeFieldByte(value);
        case kFieldChecksum:
            return TakeFieldChecksum(value);
        case kDone:
            outlets_.SendByte(wire::ESC);
            return;
        default:  // stopped, or the header being handled: nothing to answer
            return;
    }
}

// States 0 to 4, 9 and 10: one expected byte, one reply, the next state. Any
// other byte ends the exchange silently. A request goes out as one block,
// STX and ETX included: a transmit queue with room for only a part of it
// refuses it whole, so the terminal never sees a request without its end.
void ProtocolMachine::ExpectHandshake(uint8_t value) {
    const uint8_t expected = state_ == kAwaitBel ? wire::BEL : wire::ACK;
    if (value != expected) return EndExchange(kStopped, ExchangeEnd::kOutOfTurn);
    switch (state_) {
        case kAwaitGreetingAck:
            outlets_.SendByte(wire::kGreetingU);
            state_ = kAwaitBel;
            // Who waits for a terminal learns here that one is there.
            Report(ProgressEvent::Kind::kTerminalAnswered);
            break;
        case kAwaitBel:
            outlets_.SendByte(wire::kGreetingT);
            state_ = kAwaitAckForEnq;
            break;
        case kAwaitAckForEnq:
            outlets_.SendByte(wire::ENQ);
            state_ = kAwaitAckForRx;
            break;
        case kAwaitAckForRx: {
            static constexpr uint8_t kRequest[] = {wire::STX, 'R', 'X', wire::ETX};
            outlets_.SendBlock(kRequest, sizeof kRequest);
            state_ = kAwaitRxAck;
            break;
        }
        case kAwaitRxAck:
            state_ = kAwaitHeaderStx;
            break;
        case kAwaitTableAck: {
            const uint8_t request[] = {wire::STX, 'C', 'U', wire::TableDigit(settings_.table),
                                       wire::ETX};
            outlets_.SendBlock(request, sizeof request);
            state_ = kAwaitCuAck;
            break;
        }
        case kAwaitCuAck:
            outlets_.SendByte(wire::ENQ);
            state_ = kNameLength;
            break;
    }
}

void ProtocolMachine::StartHeader() {
    byteCounter_ = 0;
    fileName_.clear();
    state_ = kHeader;
    checksum_ = 0;
}

// The first ETX ends the header wherever it stands. Bytes past the buffer's
// capacity are not stored but still read, so an over-long header ends at its
// ETX like any other; descriptors beyond what was stored count as absent.
void ProtocolMachine::TakeHeaderByte(uint8_t value) {
    if (value == wire::ETX) return HandleHeader(byteCounter_);
    if (static_cast<size_t>(byteCounter_) < header_.size()) header_[byteCounter_++] = value;
}

void ProtocolMachine::HandleHeader(int32_t dataBytes) {
    outlets_.SendByte(wire::ACK);
    state_ = kHandlingHeader;
    ReadDescriptor(dataBytes);
    event_.presentTables = PresentTables(dataBytes);
    event_.records = recordCount_;
    event_.fields = fieldsPerRecord_;
    Report(ProgressEvent::Kind::kTableAnnounced);
    outlets_.SendByte(wire::ENQ);
    state_ = kAwaitTableAck;
}

// Reads the counts of table c_FormNum. The descriptor is used only when this
// header's data bytes (the ETX excluded) covered all its interpreted bytes;
// otherwise, or for a table number outside the buffer, the table counts as
// absent, so nothing left over from an earlier header is ever read.
void ProtocolMachine::ReadDescriptor(int32_t dataBytes) {
    recordCount_ = 0;
    fieldsPerRecord_ = 0;
    event_.tablePresent = false;
    const int32_t table = settings_.table;
    if (table < 0 || table > wire::kMaxTable) return;
    const size_t start = static_cast<size_t>(table) * wire::kDescriptorSize;
    if (start + wire::kInterpretedBytes > static_cast<size_t>(dataBytes)) return;
    const uint8_t* descriptor = header_.data() + start;
    if (descriptor[wire::kPresenceOffset] == wire::kAbsentTable) return;
    event_.tablePresent = true;
    recordCount_ = DecimalDigits(descriptor + wire::kRecordCountOffset, wire::kRecordCountDigits);
    fieldsPerRecord_ = DecimalDigits(descriptor + wire::kFieldCountOffset, wire::kFieldCountDigits);
}

// Which tables this header describes as present, by the same test as
// ReadDescriptor (for the tables numbered 0 to 63 at most).
uint64_t ProtocolMachine::PresentTables(int32_t dataBytes) const {
    uint64_t present = 0;
    for (int32_t table = 0; table <= wire::kMaxTable && table < 64; ++table) {
        const size_t start = static_cast<size_t>(table) * wire::kDescriptorSize;
        if (start + wire::kInterpretedBytes > static_cast<size_t>(dataBytes)) break;
        if (header_[start + wire::kPresenceOffset] != wire::kAbsentTable) {
            present |= uint64_t{1} << table;
        }
    }
    return present;
}

// A length of 0 is an empty frame: its checksum (0) follows at once.
void ProtocolMachine::TakeNameLength(uint8_t value) {
    byteCounter_ = value;
    fileName_.clear();
    state_ = value == 0 ? kNameChecksum : kNameData;
    checksum_ = 0;
}

void ProtocolMachine::TakeNameByte(uint8_t value) {
    --byteCounter_;
    fileName_.push_back(static_cast<char>(value));
    checksum_ = static_cast<uint8_t>(checksum_ + value);
    if (byteCounter_ == 0) state_ = kNameChecksum;
}

// No negative acknowledgement: a byte that differs from the sum is dropped and
// the next one is compared with the same sum.
void ProtocolMachine::TakeNameChecksum(uint8_t value) {
    if (value != checksum_) return;
    event_.text.assign(fileName_);
    Report(ProgressEvent::Kind::kFileNamed);
    outlets_.SendByte(wire::ACK);
    state_ = kFieldLength;
    fieldNumber_ = 1;
    recordsReceived_ = 0;
    wholeNumberFields_ = 0;
    barcode_.clear();
    quantity_.clear();
}

void ProtocolMachine::TakeFieldLength(uint8_t value) {
    fieldHeadLength_ = 0;
    byteCounter_ = value;
    state_ = value == 0 ? kFieldChecksum : kFieldData;
    checksum_ = 0;
}

// Fields are counted from 1; a field that is neither the barcode nor the
// quantity is verified and acknowledged like the others, its data dropped.
void ProtocolMachine::TakeFieldByte(uint8_t value) {
    if (fieldNumber_ == settings_.barcodeField) barcode_.push_back(static_cast<char>(value));
    if (fieldNumber_ == settings_.quantityField) quantity_.push_back(static_cast<char>(value));
    if (fieldHeadLength_ < static_cast<int32_t>(fieldHead_.size())) {
        fieldHead_[static_cast<size_t>(fieldHeadLength_)] = static_cast<char>(value);
    }
    ++fieldHeadLength_;
    --byteCounter_;
    checksum_ = static_cast<uint8_t>(checksum_ + value);
    if (byteCounter_ == 0) state_ = kFieldChecksum;
}

// The end test runs after every acknowledged field frame, not only after a
// completed record. A header that announces no end (an absent table, a count
// of 0 with no fields, a count that is not digits) meets the cap instead.
void ProtocolMachine::TakeFieldChecksum(uint8_t value) {
    if (value != checksum_) return;
    const bool completesRecord = fieldNumber_ >= fieldsPerRecord_;
    if (completesRecord && recordsReceived_ >= kMaxRecordsPerExchange) {
        outlets_.SendByte(wire::ESC);
        return EndExchange(kStopped, ExchangeEnd::kTooManyRecords);
    }
    outlets_.SendByte(wire::ACK);
    state_ = kFieldLength;
    NoteWholeNumberField();
    ++fieldNumber_;
    if (completesRecord) CompleteRecord();
    if (recordsReceived_ == recordCount_) EndExchange(kDone, ExchangeEnd::kComplete);
}

// Whether the field just acknowledged holds a whole number by the quantity
// rule: what tells the user which field to name when the quantity field holds
// none. A field longer than the head kept is no 32-bit number.
void ProtocolMachine::NoteWholeNumberField() {
    if (fieldNumber_ < 1 || fieldNumber_ > 64) return;
    if (fieldHeadLength_ > static_cast<int32_t>(fieldHead_.size())) return;
    const std::string_view text(fieldHead_.data(), static_cast<size_t>(fieldHeadLength_));
    if (ParseQuantity(text)) wholeNumberFields_ |= uint64_t{1} << (fieldNumber_ - 1);
}

// The record's texts are handed to the event and cleared before the report,
// which may fail; the record counts once its report went through.
void ProtocolMachine::CompleteRecord() {
    fieldNumber_ = 1;
    event_.index = recordsReceived_ + 1;
    event_.text.assign(barcode_);
    event_.quantity.assign(quantity_);
    event_.wholeNumberFields = wholeNumberFields_;
    wholeNumberFields_ = 0;
    barcode_.clear();
    quantity_.clear();
    Report(ProgressEvent::Kind::kRecordReceived);
    ++recordsReceived_;
}

void ProtocolMachine::EndExchange(int32_t state, ExchangeEnd why) {
    state_ = state;
    event_.end = why;
    Report(ProgressEvent::Kind::kExchangeEnded);
}

void ProtocolMachine::Report(ProgressEvent::Kind kind) {
    event_.kind = kind;
    event_.exchange = exchange_;
    outlets_.Progress(event_);
}

void ProtocolMachine::StartExchange() {
    outlets_.SendByte(wire::ENQ);
    ++exchange_;
    state_ = kAwaitGreetingAck;
    outlets_.ClearRecords();
}

void ProtocolMachine::StopExchange() {
    const bool running = state_ != kStopped && state_ != kDone;
    state_ = kStopped;
    outlets_.SendByte(wire::ESC);
    if (running) EndExchange(kStopped, ExchangeEnd::kStopped);
}

bool ProtocolMachine::AbandonExchange() {
    if (state_ == kStopped || state_ == kDone) return false;
    state_ = kStopped;
    try {
        outlets_.SendByte(wire::ESC);
    } catch (...) {
        // The reply queue may be what failed: the terminal then learns of the
        // end from its own time-out.
    }
    EndExchange(kStopped, ExchangeEnd::kPcFailure);
    return true;
}

int32_t ProtocolMachine::State() const {
    return state_;
}

uint32_t ProtocolMachine::Exchange() const {
    return exchange_;
}

}  // namespace pdt
