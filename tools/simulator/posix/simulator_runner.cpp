/*
 * Connects a terminal simulator to a serial line. Run polls the line and passes each read to
 * ServeBytes, which filters the bytes by cradle state, line speed and session state before handing
 * each one to the simulator. AfterAnswer sends the reply through Send and SendBurst, which pace
 * the bytes at the configured baud and track when the line is free. It also handles hang-ups and
 * session ends, resetting the simulator and, with repeat, going on. The delay of an ACK after each
 * block is collected in latencies_, and the transcript gets byte and event lines from Note and
 * NoteEvent.
 */
#include "posix/simulator_runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pdt::sim {

namespace {

using namespace std::chrono_literals;

constexpr int kPollMs = 100;         // how often a waiting runner looks at its stop flag
constexpr auto kHangUpPause = 20ms;  // no PC on the line: look again after this
// SleepUntil sleeps at most this long at a time, so a stop is noticed within 50 ms.
constexpr auto kSleepSlice = 50ms;
constexpr auto kHangUpDrainLimit = 1000ms;  // a PC that reads nothing does not hold the hang-up

}  // namespace

// Invalid options throw std::invalid_argument before any line is opened.
SimulatorRunner::SimulatorRunner(SimConfig config, RunnerOptions options)
    : simulator_(std::move(config)), options_(std::move(options)) {
    enqsToIgnore_ = options_.ignoreEnqs;
    if (options_.baud < 0) throw std::invalid_argument("negative baud rate");
    // Counts every bit per character on the line, start and stop bits included: 10 for 8N1.
    if (options_.bitsPerChar < 10 || options_.bitsPerChar > 12) {
        throw std::invalid_argument("bits per character must be 10, 11 or 12");
    }
    if (options_.turnaround.count() < 0) throw std::invalid_argument("negative turnaround");
    if (!options_.device.empty() && !options_.link.empty()) {
        throw std::invalid_argument("a link is made only to a pty, not with a device");
    }
    if (!options_.transcriptPath.empty()) {
        // An existing transcript is truncated when the runner is constructed.
        transcript_.open(options_.transcriptPath, std::ios::out | std::ios::trunc);
        if (!transcript_) {
            throw std::invalid_argument("cannot write the transcript " + options_.transcriptPath);
        }
    }
}

// Opens a pty unless a device is given, then announces the path the PC must open.
std::string SimulatorRunner::Open() {
    if (options_.device.empty()) {
        line_.OpenPty(options_.link);
    } else {
        line_.OpenDevice(options_.device, options_.baud);
    }
    NoteEvent("line " + line_.Path());
    if (options_.announce) options_.announce(line_.Path());
    return line_.Path();
}

void SimulatorRunner::Run(const std::atomic<bool>& stop) {
    if (!line_.IsOpen()) Open();
    uint8_t buffer[256];
    while (!stop) {
        pollfd pfd{line_.Fd(), POLLIN, 0};
        // The 100 ms timeout lets the loop check the stop flag while the line is quiet.
        const int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready <= 0) continue;
        if (pfd.revents & POLLIN) {
            const ssize_t n = read(line_.Fd(), buffer, sizeof buffer);
            if (n > 0) {
                // False means the run is over, because there is no repeat or a stop was asked for.
                if (!ServeBytes(buffer, static_cast<size_t>(n), stop)) return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0 && errno != EIO) {
                throw std::system_error(errno, std::generic_category(), "read " + line_.Path());
            }
        }
        // EIO, end of file or POLLHUP: nobody on the other side for now.
        PauseOnHangUp();
    }
}

bool SimulatorRunner::ServeBytes(const uint8_t* data, size_t size, const std::atomic<bool>& stop) {
    const auto received = Clock::now();
    Note("PC>T", data, size);
    // The simulator is reset once when the terminal leaves the cradle. While it stays away, every
    // byte is logged and swallowed.
    if (options_.away && options_.away->load()) {
        if (!wasAway_) {
            simulator_.Reset();
            sessionStarted_ = false;
            enqsToIgnore_ = options_.ignoreEnqs;
        }
        wasAway_ = true;
        NoteEvent("out of the cradle");
        return true;
    }
    wasAway_ = false;
    // At the wrong speed, bytes get no answer, except an ESC that ends a session already under
    // way.
    if (options_.answerOnlyAtBaud > 0 && line_.SlaveSpeed() != options_.answerOnlyAtBaud) {
        // The ESC that ends a session the terminal answered was sent at its
        // speed: a pty cannot tell at which speed a byte was written, and the
        // PC may restore its line settings as soon as the ESC is out.
        if (sessionStarted_ && std::find(data, data + size, kEsc) != data + size) {
            NoteEvent("ESC after the session's speed was left");
            return AfterAnswer(simulator_.Respond(kEsc), stop);
        }
        NoteEvent("not understood at " + std::to_string(line_.SlaveSpeed()) + " baud");
        return true;
    }
    for (size_t i = 0; i < size; ++i) {
        // awaitingAck_ is cleared after every byte, so only an ACK that is the first byte after a
        // block counts. Its latency is measured from the block's end to the moment the read
        // returned.
        if (awaitingAck_ && data[i] == kAck) {
            latencies_.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(received - blockEnd_));
        }
        awaitingAck_ = false;
        // Up to ignoreEnqs ENQs before a session are dropped, as from a terminal not yet in its
        // cradle.
        if (!sessionStarted_ && enqsToIgnore_ > 0 && data[i] == kEnq) {
            --enqsToIgnore_;
            NoteEvent("not in the cradle yet");
            continue;
        }
        if (!sessionStarted_ && data[i] == kEsc) {
            NoteEvent("ESC while idle");  // the end of a probe it never heard
            continue;
        }
        sessionStarted_ = true;
        const Answer answer = simulator_.Respond(data[i]);
        if (!AfterAnswer(answer, stop)) return false;
    }
    return true;
}

// A hang-up closes the line and, with repeat, opens a new one, which for a pty means a new path is
// announced. An ended session only resets the simulator and keeps the line.
bool SimulatorRunner::AfterAnswer(const Answer& answer, const std::atomic<bool>& stop) {
    Send(answer, stop);
    if (answer.hangUp) {
        NoteEvent("hang-up");
        // Waits for the PC to read what was sent before closing, at most kHangUpDrainLimit.
        line_.Drain(kHangUpDrainLimit);
        line_.Close();
        if (!options_.repeat || stop) return false;
        simulator_.Reset();
        Open();
        return true;
    }
    if (simulator_.SessionEnded()) {
        ++sessionsEnded_;
        NoteEvent("session ended");
        if (!options_.repeat) return false;
        simulator_.Reset();
        sessionStarted_ = false;
        enqsToIgnore_ = options_.ignoreEnqs;
    }
    return !stop;
}

void SimulatorRunner::Send(const Answer& answer, const std::atomic<bool>& stop) {
    if (answer.bursts.empty()) return;
    // Sending starts at the later of now and the time the line frees, plus the turnaround. Each
    // burst then adds its delay after the previous one ends: with the line free in 2 ms, a 5 ms
    // turnaround and a 3 ms delay, the first burst starts at now + 10 ms.
    auto start = std::max(Clock::now(), lineFree_) + options_.turnaround;
    for (const Burst& burst : answer.bursts) {
        start += burst.delay;
        SendBurst(burst.bytes, start, stop);
        start = lineFree_;
        if (stop) return;
    }
    if (answer.endsBlock) {
        // Marked after every burst is out, so the ACK latency counts from the last byte sent.
        blockEnd_ = Clock::now();
        awaitingAck_ = true;
    }
}

// With pacing each byte goes out when its line time has passed, counted from
// `start` on one clock, so rounding never accumulates into drift.
void SimulatorRunner::SendBurst(const std::vector<uint8_t>& bytes, Clock::time_point start,
                                const std::atomic<bool>& stop) {
    // Baud 0 means no pacing: the whole burst is written at `start`.
    if (options_.baud == 0) {
        if (!SleepUntil(start, stop)) return;
        WriteAll(bytes.data(), bytes.size(), stop);
        lineFree_ = Clock::now();
    } else {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Byte i goes out once its own character time has passed: at 9600 baud and 10 bits,
            // byte 0 at start + 1.04 ms and byte 1 at start + 2.08 ms.
            if (!SleepUntil(start + LineTime(i + 1), stop)) return;
            WriteAll(&bytes[i], 1, stop);
        }
        // Taken from the schedule rather than the clock, so late writes do not push later bursts
        // back.
        lineFree_ = start + LineTime(bytes.size());
    }
    Note("T>PC", bytes.data(), bytes.size());
}

std::chrono::nanoseconds SimulatorRunner::LineTime(size_t bytes) const {
    const long long bits = static_cast<long long>(bytes) * options_.bitsPerChar;
    // At 9600 baud, 3 bytes of 10 bits give 30 × 10^9 / 9600 = 3,125,000 ns. Integer division
    // truncates, and this is called only when baud is not 0.
    return std::chrono::nanoseconds(bits * 1'000'000'000LL / options_.baud);
}

// Returns false when stop is set before the deadline, and the caller then skips the write.
bool SimulatorRunner::SleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop) const {
    while (!stop) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kSleepSlice));
    }
    return false;
}

// Partial writes continue from where they stopped. On EAGAIN it waits up to 100 ms for room, and
// on EIO the rest of the answer is dropped.
void SimulatorRunner::WriteAll(const uint8_t* data, size_t size, const std::atomic<bool>& stop) {
    while (size > 0 && !stop) {
        const ssize_t n = write(line_.Fd(), data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{line_.Fd(), POLLOUT, 0};
            poll(&pfd, 1, kPollMs);
        } else if (n < 0 && errno == EIO) {
            NoteEvent("write: nobody on the line, answer dropped");
            return;
        } else {
            throw std::system_error(errno, std::generic_category(), "write " + line_.Path());
        }
    }
}

// A pty master reports POLLHUP continuously while no slave is open; wait a
// little instead of spinning.
void SimulatorRunner::PauseOnHangUp() const {
    std::this_thread::sleep_for(kHangUpPause);
}

// Writes one line per call: seconds since start, the direction, then each byte in hex. Each line
// is flushed, so the transcript can be read while the run goes on.
void SimulatorRunner::Note(const char* direction, const uint8_t* data, size_t size) {
    if (!transcript_.is_open()) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%12.6f ", seconds);
    transcript_ << stamp << direction;
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        transcript_ << hex;
    }
    transcript_ << '\n' << std::flush;
}

void SimulatorRunner::NoteEvent(const std::string& text) {
    if (!transcript_.is_open()) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%12.6f ", seconds);
    // The "--" sets events apart from byte lines.
    transcript_ << stamp << "-- " << text << '\n' << std::flush;
}

}  // namespace pdt::sim
