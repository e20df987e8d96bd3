// A terminal played by a test: a pty pair whose slave is the device the
// program under test opens, while the test reads and writes the master.
#pragma once

#include <chrono>
#include <string>

namespace pdt::testing {

class ScriptedPty {
  public:
    ScriptedPty();  // ADD_FAILUREs when no pty can be had
    ~ScriptedPty();
    ScriptedPty(const ScriptedPty&) = delete;
    ScriptedPty& operator=(const ScriptedPty&) = delete;

    // The next byte the program sends, or -1 after `limit`.
    int NextByte(std::chrono::milliseconds limit = std::chrono::seconds(5));

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    // Held open by the test too, so that the master never sees a hang-up
    // between runs, and for tcflow() on the line.
    int Slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace pdt::testing
