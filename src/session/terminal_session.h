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
// Construction opens the port and programs the line; when any step fails the
// port is closed again (its threads joined) before the exception leaves, so a
// failed construction leaves no thread running. Destruction closes the port
// first, so the port's threads never call into a session being destroyed.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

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

    void StartExchange();
    void StopExchange();

    int32_t State() const { return machine_.State(); }
    // The number of the exchange that runs now (see ProtocolMachine::Exchange).
    uint32_t Exchange() const { return machine_.Exchange(); }
    const std::string& PortName() const { return port_.Name(); }
    // The device went away; the exchange cannot go on.
    bool DeviceLost() const { return port_.DeviceLost(); }
    std::string DeviceLostReason() const { return port_.DeviceLostReason(); }

  private:
    void ProgramLine(const DriverSettings& settings);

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
    serial::ComPort port_;  // last: closed and destroyed before everything it calls into
};

}  // namespace pdt
