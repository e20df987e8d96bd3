/*
 * Opens a pty pair, keeps both ends open until destruction, and reads what the program writes to
 * the slave back from the master, one byte at a time with a time limit.
 */
#include "support/scripted_pty.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace pdt::testing {

ScriptedPty::ScriptedPty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
    }
    path_ = ttyname(slave_);
}

ScriptedPty::~ScriptedPty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

int ScriptedPty::NextByte(std::chrono::milliseconds limit) {
    pollfd pfd{master_, POLLIN, 0};
    // A time-out or poll error gives -1 without reading.
    if (poll(&pfd, 1, static_cast<int>(limit.count())) != 1) return -1;
    uint8_t byte = 0;
    // Read as uint8_t so every byte comes back as 0 to 255, apart from the -1 of a failure.
    return read(master_, &byte, 1) == 1 ? byte : -1;
}

}  // namespace pdt::testing
