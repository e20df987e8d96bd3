// A line that passes every call on to another line: the base of a line that
// watches or alters a few calls and overrides only those.
#pragma once

#include <memory>
#include <utility>

#include "serial/line.h"

namespace pdt::serial {

class ForwardingLine : public Line {
  public:
    // Takes ownership of `inner`, which must not be null: every call below dereferences it without
    // a check.
    explicit ForwardingLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

    bool Open(const std::string& portName) override { return inner_->Open(portName); }
    bool SetupQueues(uint32_t in, uint32_t out) override { return inner_->SetupQueues(in, out); }
    bool Configure(const LineSettings& settings) override { return inner_->Configure(settings); }
    bool ClearError(uint32_t& errors, LineStatus& status) override {
        return inner_->ClearError(errors, status);
    }
    bool SetEventMask(uint32_t mask) override { return inner_->SetEventMask(mask); }
    bool SetTimeouts() override { return inner_->SetTimeouts(); }
    // `events` and the results come back from the inner line unchanged, so a subclass that
    // overrides only this sees what the system reported.
    WaitOutcome WaitEvent(uint32_t& events) override { return inner_->WaitEvent(events); }
    void WakeEventWait() override { inner_->WakeEventWait(); }
    IoResult Read(uint8_t* buffer, uint32_t count) override { return inner_->Read(buffer, count); }
    IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        return inner_->Write(data, count, timeoutMs);
    }
    IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        return inner_->StartWrite(data, count);
    }
    IoResult FinishWrite(uint32_t timeoutMs) override { return inner_->FinishWrite(timeoutMs); }
    // The handler is installed on the inner line, so the inner Write and FinishWrite call it
    // directly; an override of Write alone does not see those calls.
    void SetWriteStallHandler(std::function<void()> stalled) override {
        inner_->SetWriteStallHandler(std::move(stalled));
    }
    void CancelIo() override { inner_->CancelIo(); }
    void Close() override { inner_->Close(); }
    // Line gives these three calls empty defaults; forwarding them lets the inner line's own
    // versions run instead of doing nothing.
    void DropInput() override { inner_->DropInput(); }
    void RaiseThreadPriority() override { inner_->RaiseThreadPriority(); }
    void KeepCodeLoaded() override { inner_->KeepCodeLoaded(); }
    std::string SystemError() const override { return inner_->SystemError(); }

  protected:
    // For overrides that watch or alter a call and still pass it on; valid while this line lives.
    Line& Inner() { return *inner_; }

  private:
    std::unique_ptr<Line> inner_;
};

}  // namespace pdt::serial
