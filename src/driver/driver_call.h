// One call of the driver at a time, in the whole process.
//
// ReceiveData and Configure each show a modal dialog. A host timer or other
// message that the dialog's message loop dispatches may call the driver again
// on the same thread, and another thread may call it meanwhile; such a call is
// refused: it returns at once with nothing changed.
//
// The refusals made while one call runs are one burst, and the log gets one
// level-2 line for it when that call ends, naming the call and how often each
// entry was refused: a host timer that retries every few milliseconds while a
// reading is open must not fill the log with a line per retry.
#pragma once

namespace pdt {

class DriverCall {
  public:
    // Admits the call named `name` unless another call runs; a refusal is
    // counted into the running call's burst. `name` is a literal: it outlives
    // the call.
    explicit DriverCall(const char* name) noexcept;
    // An admitted call ends here and writes its burst's line, if any.
    ~DriverCall();

    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

    bool Admitted() const { return admitted_; }

  private:
    bool admitted_ = false;
};

}  // namespace pdt
