/*
 * Keeps a log of the bytes exchanged with a device, as hex lines tagged by direction, along with
 * timestamped free-text notes. The log goes to a file that the constructor opens and the
 * destructor closes. Note and Dump take the same mutex, so lines written from other threads cannot
 * land inside one dump. Each call flushes the file.
 */
#include "transcript.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "local_time.h"
#include "pdt_version.h"

namespace pdt::cli {

// Local wall-clock time with milliseconds, e.g. "14:05:09.042"; the milliseconds are the epoch
// count modulo 1000.
std::string ClockStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    const std::tm local = LocalTime(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis.count()));
    return buffer;
}

// Lower-case hex with one space between bytes: {0x1B, 0xA0} gives "1b a0".
std::string HexBytes(const uint8_t* data, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

Transcript::Transcript(const std::string& path, const std::string& heading) {
    // Mode "w" truncates an existing file; failure throws with the system's reason.
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        throw std::runtime_error("--transcript: cannot create \"" + path +
                                 "\": " + std::strerror(errno));
    }
    Note("pdt " PDT_VERSION_STRING);
    Note(heading);
}

Transcript::~Transcript() {
    if (file_) std::fclose(file_);
}

void Transcript::Received(const uint8_t* data, size_t count) {
    Dump("<T  ", data, count);
}

void Transcript::Sent(const uint8_t* data, size_t count) {
    Dump("PC> ", data, count);
}

void Transcript::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s # %s\n", ClockStamp().c_str(), text.c_str());
    std::fflush(file_);
}

void Transcript::Dump(const char* direction, const uint8_t* data, size_t count) {
    constexpr size_t kPerLine = 16;
    std::lock_guard lock(mutex_);
    // One stamp covers the whole dump, so 40 bytes give three lines (16, 16 and 8 bytes) with the
    // same time; the four-character direction tags keep the hex columns aligned.
    std::string stamp = ClockStamp();
    for (size_t offset = 0; offset < count; offset += kPerLine) {
        size_t n = std::min(kPerLine, count - offset);
        std::fprintf(file_, "%s %s %s\n", stamp.c_str(), direction,
                     HexBytes(data + offset, n).c_str());
    }
    // Flushed at once: a transcript is read after something went wrong.
    std::fflush(file_);
}

}  // namespace pdt::cli
