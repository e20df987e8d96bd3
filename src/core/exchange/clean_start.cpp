#include "core/exchange/clean_start.h"

#include <algorithm>
#include <utility>

#include "core/protocol/protocol_wire.h"

namespace pdt {
namespace {

using namespace std::chrono_literals;

// The quiet that tells a line at rest: this many character times, and never
// less than the floor, which covers a USB adapter that holds received bytes
// for its latency timer (16 ms unless asked for less).
constexpr int32_t kQuietCharacters = 10;
constexpr auto kQuietFloor = 50ms;
// A line that never goes quiet delays the ENQ by this many frames' time at
// most (a terminal finishes the frame in flight after our ESC), never by less
// than the floor, and never by more than the ceiling (a user who asked for a
// reading waits for its ENQ: at 300 baud two frames take 19 s).
constexpr int32_t kSettleFrames = 2;
constexpr auto kSettleFloor = 300ms;
constexpr auto kSettleCeiling = 3s;
// The opening handshake skips at most this many bytes out of turn: the rest
// of two frames of data, with their length and checksum bytes.
constexpr int32_t kOpeningSkipLimit = 2 * (static_cast<int32_t>(wire::kMaxFrameData) + 2);

// Bits of one character on the line as the settings program it (start bit,
// data bits, parity, stop bits). The settings keep the historical "leave as
// is" values (baud 0, 9 data bits, parity 5, 3 stop bits); a kept parameter
// counts as the default the port opens with (5760 baud, 8 data bits, no
// parity, one stop bit). Values are cut to the widths the port takes; stop
// bits other than 2 mean one.
int32_t BitsPerCharacter(const DriverSettings& s) {
    const auto dataBits = static_cast<uint8_t>(s.dataBits);
    const int32_t data = dataBits == 9 ? 8 : dataBits;
    const auto parity = static_cast<uint8_t>(s.parity);
    const bool parityBit = parity != 5 && parity != 0;
    const auto stopBits = static_cast<uint8_t>(s.stopBits);
    const int32_t stop = stopBits != 3 && stopBits >= 2 ? 2 : 1;
    return 1 + data + (parityBit ? 1 : 0) + stop;
}

std::chrono::microseconds CharacterTime(const DriverSettings& s) {
    const int64_t baud = s.baud == 0 ? 5760 : std::max<int64_t>(static_cast<uint32_t>(s.baud), 1);
    return std::chrono::microseconds(BitsPerCharacter(s) * 1'000'000LL / baud);
}

std::chrono::milliseconds AtLeast(std::chrono::microseconds time, std::chrono::milliseconds floor) {
    return std::max(floor, std::chrono::ceil<std::chrono::milliseconds>(time));
}

}  // namespace

CleanStart::CleanStart(const DriverSettings& settings) : settings_(settings) {}

std::chrono::milliseconds CleanStart::QuietTime() const {
    return AtLeast(kQuietCharacters * CharacterTime(settings_), kQuietFloor);
}

std::chrono::milliseconds CleanStart::SettleLimit() const {
    return std::min<std::chrono::milliseconds>(
        AtLeast(kSettleFrames * (static_cast<int32_t>(wire::kMaxFrameData) + 2) *
                    CharacterTime(settings_),
                kSettleFloor),
        kSettleCeiling);
}

void CleanStart::Begin(Time now) {
    settling_ = true;
    begun_ = now;
    lastArrival_ = now;
    skipped_ = 0;
    held_.reset();
}

void CleanStart::Arrived(Time now) {
    lastArrival_ = std::max(lastArrival_, now);
}

bool CleanStart::Settled(Time now) {
    if (settling_ && (now - lastArrival_ >= QuietTime() || now - begun_ >= SettleLimit())) {
        settling_ = false;
    }
    return !settling_;
}

void CleanStart::EndSettling() {
    settling_ = false;
}

CleanStart::Time CleanStart::SettleDue() const {
    return std::min(lastArrival_ + QuietTime(), begun_ + SettleLimit());
}

bool CleanStart::Skip(uint8_t value, Time now) {
    if (value == wire::ACK || skipped_ >= kOpeningSkipLimit) {
        held_.reset();
        return false;
    }
    ++skipped_;
    held_ = value;
    heldAt_ = now;
    return true;
}

std::optional<uint8_t> CleanStart::TakeDueHeldByte(Time now) {
    if (!held_ || now - heldAt_ < QuietTime()) return std::nullopt;
    return std::exchange(held_, std::nullopt);
}

std::optional<CleanStart::Time> CleanStart::HeldDue() const {
    if (!held_) return std::nullopt;
    return heldAt_ + QuietTime();
}

}  // namespace pdt
