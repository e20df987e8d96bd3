// pdt_web_replay: recorded terminal bytes through the web module's C
// interface (pdt_web.h), natively, on a fake clock. Its report is what the
// node tests (replay.mjs, the same steps in JavaScript over the wasm module)
// must print too, byte for byte.
//
//   pdt_web_replay FILE.replay                 the report
//   pdt_web_replay --check DIR                 every DIR/*.replay against its .expected
//   pdt_web_replay --write DIR                 (re)writes the .expected files
//   pdt_web_replay --bench FILE.replay SECONDS nanoseconds per frame (bench/web)
//
// The format of a .replay file and the steps are in replay.mjs's header.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "web/pdt_web.h"

namespace {

struct Step {
    enum class Kind { kSent, kReceived, kStop, kLost } kind;
    std::vector<uint8_t> bytes;
    std::string text;  // kLost: the reason
};

struct Script {
    int32_t settings[9] = {9600, 8, 0, 1, 0, 1, 2, 60, -1};
    std::vector<Step> steps;
    std::string recordedEnding;  // from the transcript's "# ended: ..." note
    size_t frames = 0;           // the PC's ACKs: one for each frame it took
    size_t received = 0;         // bytes the terminal sent
};

std::vector<uint8_t> HexBytes(std::istringstream& in) {
    std::vector<uint8_t> bytes;
    std::string word;
    while (in >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

Script Parse(const std::string& text) {
    Script script;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream in(line);
        std::string first, second;
        in >> first;
        if (first == "=") {
            in >> second;
            if (second == "settings") {
                for (int32_t& value : script.settings) in >> value;
            } else if (second == "stop") {
                script.steps.push_back({Step::Kind::kStop, {}, {}});
            } else if (second == "lost") {
                std::string reason;
                std::getline(in >> std::ws, reason);
                script.steps.push_back({Step::Kind::kLost, {}, reason});
            }
            continue;
        }
        in >> second;
        if (second == "PC>") {
            Step step{Step::Kind::kSent, HexBytes(in), {}};
            script.frames += static_cast<size_t>(std::count(step.bytes.begin(), step.bytes.end(), 0x06));
            script.steps.push_back(std::move(step));
        } else if (second == "<T") {
            Step step{Step::Kind::kReceived, HexBytes(in), {}};
            script.received += step.bytes.size();
            script.steps.push_back(std::move(step));
        } else if (second == "#") {
            std::string note;
            std::getline(in >> std::ws, note);
            if (note.rfind("ended: ", 0) == 0) script.recordedEnding = note.substr(7);
        }
    }
    return script;
}

std::string Hex(const uint8_t* data, size_t count) {
    std::string out;
    char buffer[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%02x", i ? " " : "", data[i]);
        out += buffer;
    }
    return out;
}

std::string Number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// One run of the script; `report` null: as fast as it goes (the benchmark,
// which with `format` still has the records written).
void Replay(const Script& script, std::string* report, bool format = false) {
    const int32_t* s = script.settings;
    PdtWebExchange* e = pdt_web_exchange_new(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
    if (!e) {
        if (report) *report = "settings refused\n";
        return;
    }
    std::string out;
    std::vector<uint8_t> sent;
    double now = 0;
    auto collect = [&] {
        if (pdt_web_take_drop_input(e) && report) out += "at " + Number(now) + ": drop input\n";
        const int32_t count = pdt_web_take_output(e);
        if (count > 0) {
            const uint8_t* data = pdt_web_output(e);
            sent.insert(sent.end(), data, data + count);
            if (report) out += "at " + Number(now) + ": PC> " + Hex(data, static_cast<size_t>(count)) + "\n";
        }
    };
    auto ended = [&] { return *pdt_web_ending(e) != '\0'; };
    // Runs the clock to the exchange's deadlines until `done` or the end.
    auto runClock = [&](auto done) {
        for (int guard = 0; guard < 100000 && !done() && !ended(); ++guard) {
            const double due = pdt_web_next_deadline(e);
            if (due < 0) break;
            now = std::max(now, due);
            pdt_web_tick(e, now);
            collect();
        }
    };

    pdt_web_start(e, now);
    collect();
    size_t recorded = 0;  // PC bytes the transcript shows so far
    std::vector<uint8_t> recordedWire;
    for (const Step& step : script.steps) {
        switch (step.kind) {
            case Step::Kind::kSent:
                recorded += step.bytes.size();
                recordedWire.insert(recordedWire.end(), step.bytes.begin(), step.bytes.end());
                break;
            case Step::Kind::kReceived:
                // The terminal answered what the PC had sent by then.
                runClock([&] { return sent.size() >= recorded; });
                now += 1;
                if (report) out += "at " + Number(now) + ": <T " + Hex(step.bytes.data(), step.bytes.size()) + "\n";
                pdt_web_feed(e, step.bytes.data(), static_cast<int32_t>(step.bytes.size()), now);
                collect();
                break;
            case Step::Kind::kStop:
                runClock([&] { return sent.size() >= recorded; });
                if (report) out += "at " + Number(now) + ": stop\n";
                pdt_web_stop(e);
                collect();
                break;
            case Step::Kind::kLost:
                if (report) out += "at " + Number(now) + ": line lost\n";
                pdt_web_line_lost(e, step.text.c_str());
                collect();
                break;
        }
    }
    runClock([] { return false; });
    if (report) {
        out += "ending: " + std::string(pdt_web_ending(e)) + "\n";
        out += "progress: " + std::string(pdt_web_progress(e)) + "\n";
        out += std::string("wire as recorded: ") + (sent == recordedWire ? "yes" : "no") + "\n";
        if (!script.recordedEnding.empty()) {
            const std::string name = "{\"ending\":\"" + script.recordedEnding + "\"";
            out += std::string("ending as recorded: ") +
                   (std::string(pdt_web_ending(e)).rfind(name, 0) == 0 ? "yes" : "no") + "\n";
        }
        out += "json:\n" + std::string(pdt_web_records_json(e));
        out += "csv:\n" + std::string(pdt_web_records_csv(e, 0));
        out += "csv-excel:\n" + std::string(pdt_web_records_csv(e, 1));
        *report = out;
    } else if (format) {
        volatile size_t sink = std::strlen(pdt_web_records_json(e));
        sink = sink + std::strlen(pdt_web_records_csv(e, 0)) + std::strlen(pdt_web_records_csv(e, 1));
    }
    pdt_web_exchange_delete(e);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> Scripts(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".replay") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

int CheckOrWrite(const std::filesystem::path& dir, bool write) {
    int failed = 0;
    for (const auto& path : Scripts(dir)) {
        std::string report;
        Replay(Parse(ReadFile(path)), &report);
        auto expected = path;
        expected.replace_extension(".expected");
        if (write) {
            std::ofstream(expected, std::ios::binary) << report;
            std::printf("wrote %s\n", expected.string().c_str());
        } else if (ReadFile(expected) != report) {
            std::printf("FAILED %s: the replay differs from %s:\n%s\n", path.string().c_str(),
                        expected.filename().string().c_str(), report.c_str());
            ++failed;
        } else {
            std::printf("ok %s\n", path.filename().string().c_str());
        }
    }
    return failed ? 1 : 0;
}

// Replays the script again and again for `seconds`: nanoseconds per frame
// (the PC's ACKs) and per byte received, the replies, the records and the
// rules included; then, for half as long, with the records' JSON and both
// CSVs written: what that adds to a download, in milliseconds.
int Bench(const std::filesystem::path& path, double seconds) {
    const Script script = Parse(ReadFile(path));
    using Clock = std::chrono::steady_clock;
    auto run = [&](double limit, bool format, size_t& runs) {
        const auto begin = Clock::now();
        runs = 0;
        while (std::chrono::duration<double>(Clock::now() - begin).count() < limit) {
            Replay(script, nullptr, format);
            ++runs;
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    };
    size_t runs = 0, formattedRuns = 0;
    Replay(script, nullptr);
    const double plain = run(seconds, false, runs);
    const double formatted = run(seconds / 2, true, formattedRuns);
    const double perRun = plain / static_cast<double>(runs);
    std::printf(
        "{\"runs\":%zu,\"frames\":%zu,\"bytes\":%zu,\"nsPerFrame\":%.1f,\"nsPerByte\":%.2f,"
        "\"formatMs\":%.2f}\n",
        runs, script.frames, script.received,
        perRun / static_cast<double>(std::max<size_t>(script.frames, 1)),
        perRun / static_cast<double>(std::max<size_t>(script.received, 1)),
        (formatted / static_cast<double>(formattedRuns) - perRun) / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && (!std::strcmp(argv[1], "--check") || !std::strcmp(argv[1], "--write"))) {
            return CheckOrWrite(argv[2], !std::strcmp(argv[1], "--write"));
        }
        if (argc == 4 && !std::strcmp(argv[1], "--bench")) return Bench(argv[2], std::stod(argv[3]));
        if (argc == 2) {
            std::string report;
            Replay(Parse(ReadFile(argv[1])), &report);
            std::fputs(report.c_str(), stdout);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pdt_web_replay: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: pdt_web_replay FILE | --check DIR | --write DIR | --bench FILE SECONDS\n");
    return 2;
}
