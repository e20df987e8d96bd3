// A simulated terminal on a memory line: it answers each byte as it leaves
// the port, on the thread that wrote it (the port's writer, or its event
// thread for a reply sent at once).
#pragma once

#include <cstdint>
#include <vector>

#include "support/memory_line.h"
#include "terminal_simulator.h"

namespace pdt::testing {

enum class AfterEsc {
    Stays,       // an ENQ after the session's end is answered as the ended terminal does
    StartsOver,  // an ENQ after the session's end starts it again, as a user would
};

// Both must outlive the observer (clear it with SetWriteObserver({}) or let
// the wire go first).
inline void AnswerOnWire(serial::MemoryWire& wire, sim::TerminalSimulator& terminal,
                         AfterEsc afterEsc = AfterEsc::Stays) {
    wire.SetWriteObserver([&wire, &terminal, afterEsc](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> answer;
        for (uint8_t b : bytes) {
            if (afterEsc == AfterEsc::StartsOver && b == sim::kEnq && terminal.SessionEnded()) {
                terminal.Reset();
            }
            const auto part = terminal.OnPcByte(b);
            answer.insert(answer.end(), part.begin(), part.end());
        }
        if (!answer.empty()) wire.Feed(answer);
    });
}

}  // namespace pdt::testing
