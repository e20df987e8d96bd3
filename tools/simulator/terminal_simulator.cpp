/*
 * Plays the terminal's side of the download as a state machine driven one PC byte at a time. The
 * constructor validates the configuration, builds the header once and flattens the file name and
 * every record's fields into a list of frame payloads. Respond handles ESC, a restarting greeting
 * and stray ENQs first. It then passes request stages to the STX/ETX collector and everything else
 * to a per-stage switch, which advances stage_ and returns the bytes to send. Configured faults
 * alter single handshake answers or single frames as they are produced.
 */
#include "terminal_simulator.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace pdt::sim {

namespace {

// The frame's length byte is one byte, so neither a frame's data nor the file name may exceed
// this.
constexpr size_t kMaxFrameData = 255;
constexpr size_t kMaxHeaderLength = 1 << 20;
constexpr size_t kMaxRequestLength = 8;  // "RX" and "CU" + digit; anything longer is noise
constexpr uint8_t kPresentTable = 'A';
constexpr uint8_t kAbsentTable = 0xFF;
constexpr uint8_t kHeaderFiller = ' ';

// Zero-pads to at least `width` digits, e.g. Digits(42, 5) gives "00042"; Validate keeps counts
// within 99999 and 99, so they never grow wider.
std::string Digits(size_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*zu", width, value);
    return text;
}

// Offsets: 0 presence, 1..7 a readable label, 8..12 record count, 13 blank,
// 14..15 fields per record, 16 blank.
void AppendDescriptor(std::vector<uint8_t>& out, int table, bool present,
                      const std::string& records, const std::string& fields) {
    // For table 3 the label is "TABLE3 ". One presence byte, 7 label bytes, 5 count bytes, a
    // blank, 2 field bytes and a blank make kDescriptorSize 17. That holds only for one-digit
    // tables and counts of exactly 5 and 2 bytes, which Validate ensures.
    const std::string label = "TABLE" + std::to_string(table) + " ";
    const std::string text = label + records + " " + fields + " ";
    out.push_back(present ? kPresentTable : kAbsentTable);
    out.insert(out.end(), text.begin(), text.end());
}

// Empty means the real count is used. Otherwise an ETX inside would end the header early on the
// PC's side.
void ValidateAnnounced(const char* what, const std::string& text, size_t length) {
    if (text.empty()) return;
    if (text.size() != length || text.find(static_cast<char>(kEtx)) != std::string::npos) {
        throw std::invalid_argument(std::string(what) + " announced as '" + text + "': exactly " +
                                    std::to_string(length) + " bytes, none of them ETX");
    }
}

}  // namespace

// An empty list or records with no fields give 0.
size_t FieldsPerRecord(const std::vector<Record>& records) {
    size_t widest = 0;
    for (const Record& record : records) widest = std::max(widest, record.size());
    return widest;
}

void Validate(const SimConfig& config) {
    if (config.table < 0 || config.table >= kTableCount) {
        throw std::invalid_argument("table " + std::to_string(config.table) +
                                    ": the terminal holds tables 0 to 8");
    }
    if (config.fileName.size() > kMaxFrameData) {
        throw std::invalid_argument("file name longer than 255 bytes");
    }
    if (config.records.size() > kMaxRecords) {
        throw std::invalid_argument(std::to_string(config.records.size()) +
                                    " records; the header counts at most 99999");
    }
    if (FieldsPerRecord(config.records) > kMaxFields) {
        throw std::invalid_argument(std::to_string(FieldsPerRecord(config.records)) +
                                    " fields per record; the header counts at most 99");
    }
    for (size_t r = 0; r < config.records.size(); ++r) {
        for (size_t f = 0; f < config.records[r].size(); ++f) {
            if (config.records[r][f].size() > kMaxFrameData) {
                throw std::invalid_argument("record " + std::to_string(r + 1) + ", field " +
                                            std::to_string(f + 1) +
                                            ": a field frame carries at most 255 bytes");
            }
        }
    }
    if (config.headerLength > kMaxHeaderLength) {
        throw std::invalid_argument("header length " + std::to_string(config.headerLength) +
                                    " is beyond any sense");
    }
    if (config.faultDelay.count() < 0) throw std::invalid_argument("negative fault delay");
    ValidateAnnounced("record count", config.announcedRecords, 5);
    ValidateAnnounced("field count", config.announcedFields, 2);
}

std::vector<uint8_t> BuildHeader(const SimConfig& config) {
    std::vector<uint8_t> header;
    const size_t fields = FieldsPerRecord(config.records);
    for (int table = 0; table < kTableCount; ++table) {
        const bool served = table == config.table;
        std::string records = Digits(served ? config.records.size() : 0, 5);
        std::string fieldCount = Digits(served ? fields : 0, 2);
        if (served && !config.announcedRecords.empty()) records = config.announcedRecords;
        if (served && !config.announcedFields.empty()) fieldCount = config.announcedFields;
        // servedTableAbsent only flips the presence byte; the counts stay those of the served
        // table.
        AppendDescriptor(header, table, served && !config.servedTableAbsent, records, fieldCount);
    }
    // headerLength counts the ETX, so the body is one byte shorter. For example, 100 cuts the 153
    // descriptor bytes to 99, and 200 pads them with 46 blanks. The zero check keeps headerLength
    // - 1 from wrapping.
    const size_t body = config.headerLength == 0 ? header.size() : config.headerLength - 1;
    header.resize(body, kHeaderFiller);
    header.push_back(kEtx);
    return header;
}

// Frame("AB") gives {2, 0x41, 0x42, 0x83}; Frame("") gives {0, 0}.
std::vector<uint8_t> Frame(std::string_view data) {
    if (data.size() > kMaxFrameData) {
        throw std::invalid_argument("frame data of " + std::to_string(data.size()) +
                                    " bytes; a frame carries at most 255");
    }
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 2);
    frame.push_back(static_cast<uint8_t>(data.size()));
    uint8_t sum = 0;
    for (char c : data) {
        frame.push_back(static_cast<uint8_t>(c));
        // The 8-bit sum wraps, which is the modulo 256 of the checksum.
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    frame.push_back(sum);
    return frame;
}

std::vector<uint8_t> Answer::Bytes() const {
    std::vector<uint8_t> all;
    for (const Burst& burst : bursts) all.insert(all.end(), burst.bytes.begin(), burst.bytes.end());
    return all;
}

// Validate runs before BuildHeader so the header is never built from counts too wide for their
// digits. Each record is padded to the widest: records {"a"} and {"b","c"} yield frames name, "a",
// "", "b", "c". Frame 0 always exists, so SendFrame(0) has data.
TerminalSimulator::TerminalSimulator(SimConfig config) : config_(std::move(config)) {
    Validate(config_);
    header_ = BuildHeader(config_);
    const size_t fields = FieldsPerRecord(config_.records);
    frames_.push_back(config_.fileName);
    for (const Record& record : config_.records) {
        for (size_t f = 0; f < fields; ++f) frames_.push_back(f < record.size() ? record[f] : "");
    }
}

// Only session state is cleared; previousPcByte_, the header and the frames survive.
void TerminalSimulator::Reset() {
    stage_ = Stage::kWaitEnq;
    inRequest_ = false;
    request_.clear();
    nextFrame_ = 0;
    flooding_ = false;
}

Answer TerminalSimulator::Respond(uint8_t pcByte) {
    // The previous byte is recorded before any early return, so even ignored bytes count for the
    // ENQ-then-"U" check.
    const uint8_t previous = std::exchange(previousPcByte_, pcByte);
    // Once ended or hung up, every byte is ignored until Reset.
    if (stage_ == Stage::kEnded || stage_ == Stage::kHungUp) return {};
    // An ESC ends a session; one that finds the terminal idle (no session
    // begun: a PC's probe that a terminal at another speed never heard) is
    // nothing to it.
    if (pcByte == kEsc && !inRequest_) {
        // ESC is taken as request text while between STX and ETX.
        if (stage_ != Stage::kWaitEnq) stage_ = Stage::kEnded;
        return {};
    }
    // Silence is left only through ESC above, which ends the session.
    if (stage_ == Stage::kSilent) return {};
    // A PC that started over where an ENQ was also due took our ACK as the
    // answer to its opening ENQ and now greets: follow it.
    if (pcByte == 'U' && previous == kEnq && !inRequest_ && stage_ != Stage::kWaitU) {
        Reset();
        stage_ = Stage::kWaitU;
    }
    // These stages route every byte, ENQ included, through the request collector.
    if (stage_ == Stage::kWaitHeaderRequest || stage_ == Stage::kWaitTableRequest) {
        return OnRequestByte(pcByte);
    }
    // An ENQ where none is expected means the PC started over.
    if (pcByte == kEnq && !ExpectsEnq()) return Restart();
    return OnByteInStage(pcByte);
}

bool TerminalSimulator::ExpectsEnq() const {
    return stage_ == Stage::kWaitHeaderEnq || stage_ == Stage::kWaitTableEnq ||
           stage_ == Stage::kWaitNameEnq;
}

// Bytes other than the awaited one are ignored: the terminal keeps waiting.
Answer TerminalSimulator::OnByteInStage(uint8_t b) {
    switch (stage_) {
        case Stage::kWaitU:
            if (b == 'U') return Handshake(kBelToU, Stage::kWaitT);
            break;
        case Stage::kWaitT:
            if (b == 'T') return Handshake(kAckToT, Stage::kWaitHeaderEnq);
            break;
        case Stage::kWaitHeaderEnq:
            if (b == kEnq) return Handshake(kAckHeaderEnq, Stage::kWaitHeaderRequest);
            break;
        case Stage::kWaitHeaderAck:
            // The PC's ACK to the header gets no reply; it only moves on to the table ENQ.
            if (b == kAck) stage_ = Stage::kWaitTableEnq;
            break;
        case Stage::kWaitTableEnq:
            if (b == kEnq) return Handshake(kAckTableEnq, Stage::kWaitTableRequest);
            break;
        case Stage::kWaitNameEnq:
            if (b == kEnq) return SendFrame(0);
            break;
        case Stage::kWaitFrameAck:
            if (b != kAck) break;
            if (nextFrame_ < frames_.size()) return SendFrame(nextFrame_);
            // With the endless option, the ACK to the last real frame starts the flood.
            if (config_.endlessEmptyFrames) return SendEmptyFrames();
            // After kDone an ENQ restarts and ESC ends; other bytes are ignored.
            stage_ = Stage::kDone;
            break;
        default:
            break;
    }
    return {};
}

Answer TerminalSimulator::OnRequestByte(uint8_t b) {
    // Outside a request, only STX opens one and ENQ restarts; anything else is dropped.
    if (!inRequest_) {
        if (b == kStx) {
            inRequest_ = true;
            request_.clear();
        } else if (b == kEnq) {
            return Restart();
        }
        return {};
    }
    if (b == kEtx) {
        inRequest_ = false;
        return OnRequest(request_);
    }
    request_.push_back(static_cast<char>(b));
    // Once longer than 8 bytes the text is abandoned; bytes up to the next STX, its ETX included,
    // go unanswered.
    if (request_.size() > kMaxRequestLength) inRequest_ = false;  // noise, not a request
    return {};
}

// "RX" is only understood while the header is awaited, "CU" + digit only for
// the served table; anything else gets NAK and the terminal keeps waiting.
Answer TerminalSimulator::OnRequest(const std::string& request) {
    // ACK and then STX plus header go out as two bursts of one answer. endsBlock lets the runner
    // time the PC's ACK to the header.
    if (stage_ == Stage::kWaitHeaderRequest && request == "RX") {
        Answer answer = Handshake(kAckHeaderRequest, Stage::kWaitHeaderAck);
        Burst header{{}, {kStx}};
        header.bytes.insert(header.bytes.end(), header_.begin(), header_.end());
        answer.bursts.push_back(std::move(header));
        answer.endsBlock = true;
        return answer;
    }
    // Table 4 expects "CU4". A right request in the wrong stage gets NAK.
    const std::string tableRequest = "CU" + std::string(1, static_cast<char>('0' + config_.table));
    if (stage_ == Stage::kWaitTableRequest && request == tableRequest) {
        return Handshake(kAckTableRequest, Stage::kWaitNameEnq);
    }
    // NAK leaves stage_ unchanged, so the PC may retry.
    return Answer{{Burst{{}, {kNak}}}};
}

Answer TerminalSimulator::Restart() {
    Reset();
    return Handshake(kAckFirstEnq, Stage::kWaitU);
}

Answer TerminalSimulator::Handshake(HandshakeAnswer which, Stage next) {
    // Only "U" is answered with BEL; every other handshake gets ACK.
    uint8_t reply = which == kBelToU ? kBel : kAck;
    // Even when the answer is NAK, the stage still advances to `next`.
    if (config_.wrongHandshakeAt == which) reply = kNak;
    stage_ = next;
    return Answer{{Burst{{}, {reply}}}};
}

// One empty frame for each ACK, and the frames ahead at the start.
Answer TerminalSimulator::SendEmptyFrames() {
    // The first call sends 65 empty frames (130 bytes, each {0, 0}); each later ACK adds one.
    const size_t count = flooding_ ? 1 : 1 + kFramesAhead;
    flooding_ = true;
    Burst burst;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> frame = Frame("");
        burst.bytes.insert(burst.bytes.end(), frame.begin(), frame.end());
    }
    Answer answer;
    answer.bursts.push_back(std::move(burst));
    answer.endsBlock = true;
    return answer;
}

Answer TerminalSimulator::SendFrame(size_t index) {
    // reached fires for this frame and all later ones, is only for this one. With
    // silenceAfterFrames 3, frames 0 to 2 go out and the request for frame 3 brings silence.
    const auto reached = [index](int fault) {
        return fault != kNoFault && index >= static_cast<size_t>(fault);
    };
    const auto is = [index](int fault) {
        return fault != kNoFault && index == static_cast<size_t>(fault);
    };
    if (reached(config_.silenceAfterFrames)) {
        stage_ = Stage::kSilent;
        return {};
    }
    const std::string_view data =
        is(config_.zeroLengthFrame) ? std::string_view() : std::string_view(frames_[index]);
    std::vector<uint8_t> bytes = Frame(data);
    Answer answer;
    if (reached(config_.hangupAfterFrames)) {
        // A 10-byte data frame keeps its length byte and 5 data bytes and loses the checksum. A
        // zero-length frame keeps only its length byte.
        bytes.resize(1 + data.size() / 2);  // the length byte and half the data
        answer.bursts.push_back({{}, std::move(bytes)});
        answer.hangUp = true;
        stage_ = Stage::kHungUp;
        return answer;
    }
    if (is(config_.badChecksumFrame)) {
        const uint8_t right = bytes.back();
        // "AB" goes out as 02 41 42 84, followed after faultDelay by 83.
        bytes.back() = static_cast<uint8_t>(right + 1);
        answer.bursts.push_back({{}, std::move(bytes)});
        answer.bursts.push_back({config_.faultDelay, {right}});
    } else {
        answer.bursts.push_back({{}, std::move(bytes)});
    }
    answer.endsBlock = true;
    // The ACK to this frame sends frame index + 1 from the kWaitFrameAck case.
    nextFrame_ = index + 1;
    stage_ = Stage::kWaitFrameAck;
    return answer;
}

}  // namespace pdt::sim
