/*
 * Writes a LineObserver's traffic to a text file. The constructor opens the file, truncating any
 * old one, and writes two notes: the version and the heading. Sent and Received hand their bytes
 * to Dump with a direction tag, and Note adds a free-text line. Dump and Note hold the same mutex,
 * so lines from different threads never interleave, and each flushes before it returns.
 */
#include "lib/download/transcript.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "lib/text/local_time.h"
#include "lib/text/utf8.h"
#include "pdt_version.h"

namespace pdt::cli {

Transcript::Transcript(const std::string& path, const std::string& heading) {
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
    std::string stamp = ClockStamp();
    // A 20-byte burst gives two lines, of 16 and then 4 bytes, both with the one stamp taken
    // before the loop; zero bytes give no line.
    for (size_t offset = 0; offset < count; offset += kPerLine) {
        size_t n = std::min(kPerLine, count - offset);
        std::fprintf(
            file_, "%s %s %s\n", stamp.c_str(), direction,
            SpacedHex(std::string_view(reinterpret_cast<const char*>(data + offset), n)).c_str());
    }
    // Flushed at once: a transcript is read after something went wrong.
    std::fflush(file_);
}

}  // namespace pdt::cli
