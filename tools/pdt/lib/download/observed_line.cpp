/*
 * Wraps each line a factory makes so that the bytes the inner line actually reads or writes are
 * reported to one observer, after the call returns and only for the count the call reports.
 */
#include "lib/download/observed_line.h"

#include "serial/forwarding_line.h"

#include <memory>

namespace pdt::cli {
namespace {

class ObservedLine final : public serial::ForwardingLine {
  public:
    ObservedLine(std::unique_ptr<serial::Line> inner, LineObserver& observer)
        : ForwardingLine(std::move(inner)), observer_(observer) {}

    serial::IoResult Read(uint8_t* buffer, uint32_t count) override {
        serial::IoResult result = ForwardingLine::Read(buffer, count);
        // A read of zero bytes reports nothing.
        if (result.count > 0) observer_.Received(buffer, result.count);
        return result;
    }

    serial::IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        serial::IoResult result = ForwardingLine::Write(data, count, timeoutMs);
        if (result.count > 0) observer_.Sent(data, result.count);
        return result;
    }

    serial::IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        serial::IoResult result = ForwardingLine::StartWrite(data, count);
        // A pending write keeps the caller's buffer pointer so FinishWrite can report its bytes
        // from the start of that buffer; that buffer must therefore still be valid when
        // FinishWrite runs.
        if (result.outcome == serial::IoOutcome::kPending) pending_ = data;
        if (result.count > 0) observer_.Sent(data, result.count);
        return result;
    }

    serial::IoResult FinishWrite(uint32_t timeoutMs) override {
        serial::IoResult result = ForwardingLine::FinishWrite(timeoutMs);
        if (result.count > 0 && pending_) observer_.Sent(pending_, result.count);
        // Cleared whatever the outcome, so a FinishWrite without a pending StartWrite reports
        // nothing.
        pending_ = nullptr;
        return result;
    }

  private:
    LineObserver& observer_;
    const uint8_t* pending_ = nullptr;  // the bytes of a write StartWrite left pending
};

}  // namespace

serial::LineFactory ObserveLine(serial::LineFactory inner, LineObserver& observer) {
    return [inner = std::move(inner), &observer]() -> std::unique_ptr<serial::Line> {
        return std::make_unique<ObservedLine>(inner(), observer);
    };
}

}  // namespace pdt::cli
