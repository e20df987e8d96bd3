// The clean start of an exchange after one that ended early: a Ctrl-C or a
// Cancel mid-frame leaves the rest of that frame on its way, and a terminal
// that answers our ESC may still be talking.
//
// Before the opening ENQ the caller drops the input it holds, and every byte
// that arrives is dropped until the line has been quiet for kQuietCharacters
// character times (at least a floor that covers a USB adapter's latency
// timer), bounded by the time of two frames so that a line that never goes
// quiet delays the ENQ by little. In the opening handshake, bytes out of turn
// (anything but the terminal's ACK) are skipped, a bounded number of them;
// one that no ACK follows within the quiet time is handed to the protocol
// machine after all, so an exchange that really is out of turn still ends so.
//
// Pure rules over the caller's clock: no thread, no OS call, no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/settings/driver_settings.h"

namespace pdt {

class CleanStart {
  public:
    using Time = std::chrono::milliseconds;  // since any origin the caller keeps

    // `settings` is read at each use: the times follow the line as it is
    // programmed now (detection programs one format after another).
    explicit CleanStart(const DriverSettings& settings);

    std::chrono::milliseconds QuietTime() const;
    std::chrono::milliseconds SettleLimit() const;

    // Settling: from Begin until Settled, every byte is dropped.
    void Begin(Time now);
    void Arrived(Time now);  // a byte arrived (settling or not)
    bool Settling() const { return settling_; }
    // True once the line is quiet or the limit has passed; ends settling.
    bool Settled(Time now);
    // Ends settling at once: there is nothing to wait for (a closed port,
    // a device gone).
    void EndSettling();
    // When Settled can first become true (while settling).
    Time SettleDue() const;

    // The opening handshake (the machine awaits the greeting's ACK): true
    // when `value` is skipped. Begin starts the count of skipped bytes anew.
    bool Skip(uint8_t value, Time now);
    // A skipped byte that no ACK followed within the quiet time, to be given
    // to the machine now; taken once.
    std::optional<uint8_t> TakeDueHeldByte(Time now);
    // When a held byte falls due (none held: nothing).
    std::optional<Time> HeldDue() const;

  private:
    const DriverSettings& settings_;
    bool settling_ = true;  // nothing asked for the bytes before the first start
    Time begun_{};
    Time lastArrival_{};
    int32_t skipped_ = 0;
    std::optional<uint8_t> held_;
    Time heldAt_{};
};

}  // namespace pdt
