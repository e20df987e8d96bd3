// Drives core's DownloadExchange, what the terminal's bytes reach first, as
// a session does: bytes, the clock moving on (Tick at each deadline it
// names, as every owner calls it), starts, stops, lost lines and an output
// that refuses replies (a full transmit ring), under each set of rules: pdt's
// (time-out, waiting with or without a limit), the reception dialog's, and the
// probe. The input is read as a small program; frames are written with the
// right sum by the harness, so that the fuzzer gets past the checksums.
//
// Input layout:
//   1 byte   the rules: r % 3 == 0 pdt's (bit 2: wait, bit 3: a wait limit of
//            r >> 4 seconds, time-out (r >> 4) % 4 * 20 s: 0 is none), 1 the
//            dialog's, 2 the probe (waiting (r >> 2) * 10 ms)
//   1 byte   the line's speed (an index into kBauds): the clean start's times
//   3 bytes  c_FormNum, c_CodeFldNum, c_CountFldNum (0..255 each)
//   then ops, each led by one tag byte t:
//     00-3F  raw: the next (t & 3Fh) + 1 bytes arrive at once
//     40-7F  frame: next byte L, then L data bytes; the exchange gets L, the
//            data and their checksum (a wrong sum when t & 1)
//     80-9F  header: next byte k; STX, k * 8 header bytes from the input
//            (ETX turned into '.', padded with '.'), then ETX
//     A0-BF  the clock moves on by kSteps[t & 1Fh] (0 ms to 70 s)
//     C0-CF  Start (the same rules)
//     D0-DB  Stop
//     DC-E7  LineLost
//     E8-EF  a Tick now, whether or not anything is due
//     F0-FE  the output refuses (t & 1) or takes replies from now on
//     FF     flood: 131072 empty frames (past the record cap); only the
//            first flood of an input runs, so no input takes long
//
// What must hold whatever the program:
// - one ending per start: once Ended() is set it stays as it is until the
//   next Start;
// - pdt's rules and the probe: the call that ends the exchange sends ESC
//   last (or is told the ESC was refused), but for a lost line, and nothing
//   is sent after the end; a probe ends in one of its own ways;
// - the dialog's rules: no ending of the exchange's own (no time-out, no
//   waiting, no early end); an ESC only where the machine sends one (every
//   byte after the end, the record cap, the PC's failure) and at Stop;
//   nothing at a lost line;
// - the next deadline is never in the past: after Tick(now) it is later
//   than now, and so after every other call (the clock having been run);
// - a reply is handed over whole: a request is STX ... ETX in one call.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/exchange/download_exchange.h"
#include "core/protocol/protocol_wire.h"
#include "fuzz_reader.h"

namespace {

using namespace pdt;
using namespace std::chrono_literals;
using Time = DownloadExchange::Time;

constexpr int32_t kBauds[] = {300, 1200, 9600, 19200, 115200, 0, 5};
constexpr Time kSteps[32] = {0ms,   1ms,   2ms,   5ms,   9ms,    10ms,   20ms,   30ms,
                             49ms,  50ms,  51ms,  99ms,  100ms,  300ms,  333ms,  499ms,
                             500ms, 536ms, 999ms, 1s,    1001ms, 2s,     3s,     3001ms,
                             5s,    10s,   19s,   20s,   40s,    59999ms, 60s,   70s};

[[noreturn]] void Broken() {
    std::abort();
}

using Reader = pdt::fuzz::FuzzReader;

// The transmit ring as the exchange sees it; keeps what each call sent.
class Output : public ExchangeOutput {
  public:
    void Send(const uint8_t* data, size_t count) override {
        if (count == 0) Broken();
        if (data[0] == wire::STX && (count < 4 || count > 5 || data[count - 1] != wire::ETX))
            Broken();  // a request in parts
        if (data[0] != wire::STX && count != 1) Broken();
        if (refuse) throw std::runtime_error("the ring is full");
        sent.insert(sent.end(), data, data + count);
    }

    bool refuse = false;
    std::vector<uint8_t> sent;  // by the call that runs now
};

enum class Kind { kPdt, kDialog, kProbe };

class Harness {
  public:
    Harness(Kind kind, const ExchangeRules& rules, const DriverSettings& settings)
        : kind_(kind), rules_(rules), settings_(settings),
          exchange_(settings_, rules_, records_, &output_) {}

    enum class Op { kFeed, kTick, kStart, kStop, kLineLost };

    // Every call goes through here: it checks what the call did.
    template <typename Call>
    void Run(Op op, Call call) {
        const bool isTick = op == Op::kTick, isStop = op == Op::kStop;
        const bool isLineLost = op == Op::kLineLost;
        const std::optional<Outcome> before = exchange_.Ended();
        const int32_t stateBefore = exchange_.MachineState();
        output_.sent.clear();
        call();
        exchange_.TakeProgress();
        exchange_.TakeDropInput();
        exchange_.TakeFailure();
        const bool refused = exchange_.TakeRefusal() != nullptr;
        const std::optional<Outcome>& after = exchange_.Ended();
        const std::vector<uint8_t>& sent = output_.sent;
        const bool esc = std::find(sent.begin(), sent.end(), wire::ESC) != sent.end();

        // One ending per start: a Start begins the next (and ends nothing).
        if (op == Op::kStart) {
            if (after) Broken();
        } else if (before && (!after || !(*after == *before))) {
            Broken();
        }
        const bool endedNow = !before && after;

        if (kind_ != Kind::kDialog) {
            if (before && !sent.empty()) Broken();  // nothing after the end
            if (endedNow && after->ending != Ending::kDeviceLost && !refused &&
                (sent.empty() || sent.back() != wire::ESC))
                Broken();  // the end's ESC
            if (endedNow && after->ending == Ending::kDeviceLost && !sent.empty()) Broken();
            if (kind_ == Kind::kProbe && endedNow) {
                switch (after->ending) {
                    case Ending::kComplete:
                    case Ending::kTimedOut:
                    case Ending::kWrongAnswer:
                    case Ending::kInterrupted:
                    case Ending::kDeviceLost:
                    case Ending::kPcFailure:
                        break;
                    default:
                        Broken();
                }
            }
        } else {
            if (endedNow) {
                switch (after->ending) {
                    case Ending::kTimedOut:
                    case Ending::kNoTerminal:
                    case Ending::kEmptyTable:
                    case Ending::kAbsentTable:
                        Broken();  // no end of the exchange's own
                    default:
                        break;
                }
            }
            // The machine's own ESCs: to each byte after a complete transfer
            // (this call's included), at the cap, at the PC's failure.
            const bool machineEsc = stateBefore == ProtocolMachine::kDone ||
                                    (after && (after->ending == Ending::kComplete ||
                                               after->ending == Ending::kTooManyRecords ||
                                               after->ending == Ending::kPcFailure));
            if (esc && !isStop && !machineEsc) Broken();
            if (isStop && !refused && (sent.empty() || sent.back() != wire::ESC)) Broken();
            if (isLineLost && !sent.empty()) Broken();
        }

        // The deadline is never in the past.
        if (const auto due = exchange_.NextDeadline()) {
            if (isTick ? *due <= now_ : *due < now_) Broken();
        }
    }

    // The owner's clock: Tick at each deadline up to now.
    void RunClock() {
        for (int guard = 0; guard < 1000; ++guard) {
            const auto due = exchange_.NextDeadline();
            if (!due || *due > now_) return;
            Run(Op::kTick, [&] { exchange_.Tick(now_); });
        }
        Broken();  // a deadline that Tick never moves on
    }

    void Advance(Time step) {
        // As an owner does: wakes at each deadline on the way.
        const Time until = now_ + step;
        for (int guard = 0; guard < 100'000; ++guard) {
            const auto due = exchange_.NextDeadline();
            if (!due || *due > until) break;
            now_ = std::max(now_, *due);
            RunClock();
        }
        now_ = until;
        RunClock();
    }

    void Feed(std::string_view bytes) {
        if (bytes.empty()) return;
        RunClock();
        Run(Op::kFeed, [&] {
            exchange_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now_);
        });
    }
    void FeedByte(uint8_t value) { Feed(std::string_view(reinterpret_cast<char*>(&value), 1)); }

    void Start() {
        RunClock();
        Run(Op::kStart, [&] { exchange_.Start(now_); });
    }
    void Stop() {
        RunClock();
        Run(Op::kStop, [&] { exchange_.Stop(); });
    }
    void LineLost() {
        RunClock();
        Run(Op::kLineLost, [&] { exchange_.LineLost("gone"); });
    }
    void TickNow() { Run(Op::kTick, [&] { exchange_.Tick(now_); }); }
    void Refuse(bool refuse) { output_.refuse = refuse; }

    bool Resting() const {
        const int32_t state = exchange_.MachineState();
        return exchange_.Ended() &&
               (state == ProtocolMachine::kStopped || state == ProtocolMachine::kDone);
    }

  private:
    Kind kind_;
    ExchangeRules rules_;
    DriverSettings settings_;
    RecordList records_;
    Output output_;
    DownloadExchange exchange_;
    Time now_{1000};
};

void FeedFrame(Harness& h, Reader& in, bool wrongSum) {
    const std::string_view data = in.Take(in.Byte());
    uint8_t sum = 0;
    for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    std::string frame;
    frame.push_back(static_cast<char>(data.size()));
    frame.append(data);
    frame.push_back(static_cast<char>(wrongSum ? sum + 1 : sum));
    h.Feed(frame);
}

void FeedHeader(Harness& h, Reader& in) {
    const size_t length = size_t{in.Byte()} * 8;
    const std::string_view given = in.Take(length);
    std::string header(1, static_cast<char>(wire::STX));
    for (size_t i = 0; i < length; ++i) {
        const char b = i < given.size() ? given[i] : '.';
        header.push_back(b == static_cast<char>(wire::ETX) ? '.' : b);
    }
    header.push_back(static_cast<char>(wire::ETX));
    h.Feed(header);
}

void FeedEmptyFrames(Harness& h) {
    constexpr size_t kFrames = 131072;
    constexpr size_t kBatch = 4096;  // frames a batch, as a port's read brings them
    const std::string batch(2 * kBatch, '\0');
    for (size_t i = 0; i < kFrames; i += kBatch) {
        if (h.Resting()) return;
        h.Feed(batch);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t r = in.Byte();
    Kind kind = Kind::kPdt;
    ExchangeRules rules;
    switch (r % 3) {
        case 0:
            rules.timeoutSeconds = (r >> 4) % 4 * 20;
            rules.wait = r & 4;
            if (r & 8) rules.waitLimit = std::chrono::seconds(r >> 4);
            break;
        case 1:
            kind = Kind::kDialog;
            rules = ExchangeRules::Dialog();
            break;
        default:
            kind = Kind::kProbe;
            rules.probe = std::chrono::milliseconds((r >> 2) * 10);
            break;
    }
    DriverSettings settings;
    settings.baud = kBauds[in.Byte() % std::size(kBauds)];
    settings.table = in.Byte();
    settings.barcodeField = in.Byte();
    settings.quantityField = in.Byte();

    Harness h(kind, rules, settings);
    h.Start();
    bool flooded = false;
    while (!in.Empty()) {
        const uint8_t tag = in.Byte();
        if (tag < 0x40) {
            h.Feed(in.Take((tag & 0x3F) + 1u));
        } else if (tag < 0x80) {
            FeedFrame(h, in, tag & 1);
        } else if (tag < 0xA0) {
            FeedHeader(h, in);
        } else if (tag < 0xC0) {
            h.Advance(kSteps[tag & 0x1F]);
        } else if (tag < 0xD0) {
            h.Start();
        } else if (tag < 0xDC) {
            h.Stop();
        } else if (tag < 0xE8) {
            h.LineLost();
        } else if (tag < 0xF0) {
            h.TickNow();
        } else if (tag < 0xFF) {
            h.Refuse(tag & 1);
        } else {
            if (!flooded) FeedEmptyFrames(h);
            flooded = true;
        }
    }
    return 0;
}
