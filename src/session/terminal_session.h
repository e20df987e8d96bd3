// TerminalSession: the terminal download protocol on one serial port.
//
// The session owns a ComPort and a ProtocolMachine. Every byte the port
// receives goes to the machine; the machine's replies are queued on the port,
// its records go to the record list and its progress events to a listener
// the owner provides. All of that happens on the port's event thread;
// StartExchange and StopExchange run on the owner's thread.
//
// A reply that cannot be queued (the transmit ring is full) or a record that
// cannot be kept (out of memory) ends the exchange (AbandonExchange, one
// level-3 log line per exchange); the rest of that batch of received bytes is
// taken all the same, so nothing is left behind for the next exchange. An
// exchange that meets the record cap is logged at level 2.
//
// Every exchange starts clean, whatever ended the one before (a Ctrl-C or a
// Cancel mid-frame leaves the rest of that frame on its way): StartExchange
// drops the input the OS holds and every byte that arrives until the line has
// been quiet for a few character times (bounded: a line that never goes quiet
// delays the ENQ by about a frame's time at most), and only then sends the
// ENQ. In the opening handshake, bytes out of turn (anything but the
// terminal's ACK) are still skipped, a bounded number of them; one that no
// ACK follows within the quiet time reaches the machine when the owner calls
// SettleOpening, and ends the exchange as out of turn, as without the skip.
//
// Construction opens the port and programs the line; when any step fails the
// port is closed again (its threads joined) before the exception leaves, so a
// failed construction leaves no thread running. Destruction closes the port
// first, so the port's threads never call into a session being destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/exchange/clean_start.h"
#include "core/protocol/exchange_progress.h"
#include "core/protocol/protocol_machine.h"
#include "core/protocol/protocol_outlets.h"
#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "serial/com_port.h"
#include "serial/line.h"

namespace pdt {

class TerminalSession : private serial::PortListener, private ProtocolOutlets {
  public:
    // Opens the port named `portName` (see serial/port_info.h) and programs it
    // from `settings` (ProgramLine); the port "COM0" stays closed, so the
    // first request fails with "Port COM0 not open". Raises OpenPortError or
    // NotSupportedError.
    TerminalSession(std::string portName, const DriverSettings& settings, RecordList& records,
                    ProgressListener& progress,
                    serial::LineFactory lineFactory = serial::SystemLineFactory());
    ~TerminalSession() override;

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Waits for the line to be quiet (see above), then the ENQ.
    void StartExchange();
    void StopExchange();
    // Owner's thread, now and then while the terminal's first answer is
    // awaited: a skipped byte that no ACK followed within the quiet time is
    // given to the machine (the exchange ends as out of turn).
    void SettleOpening();

    int32_t State() const { return machine_.State(); }
    // The number of the exchange that runs now (see ProtocolMachine::Exchange).
    uint32_t Exchange() const { return machine_.Exchange(); }
    const std::string& PortName() const { return port_.Name(); }
    // The device went away; the exchange cannot go on.
    bool DeviceLost() const { return port_.DeviceLost(); }
    std::string DeviceLostReason() const { return port_.DeviceLostReason(); }

  private:
    // PortListener, on the port's threads.
    void OnDataReceived(serial::ComPort& port, int32_t count) override;
    void OnPortFailure(std::string_view text) override;

    // ProtocolOutlets, under the machine's lock.
    void SendByte(uint8_t value) override;
    void SendBlock(const uint8_t* data, uint16_t count) override;
    void Progress(const ProgressEvent& event) override;
    void ClearRecords() override;

    void EndAfterFailure(std::exception_ptr failure);

    RecordList& records_;
    ProgressListener& progress_;
    ProtocolMachine machine_;
    std::optional<uint32_t> failureLoggedFor_;  // event thread: the exchange whose failure is logged
    // The clean start's rules (see core/exchange/clean_start.h): before the
    // first exchange and while StartExchange waits for a quiet line every
    // byte is dropped; then the opening handshake's skipped bytes. Lock
    // order: openingMutex_, then the machine's lock, then the port's.
    mutable std::mutex openingMutex_;
    CleanStart cleanStart_;
    serial::ComPort port_;  // last: closed and destroyed before everything it calls into
};

}  // namespace pdt
