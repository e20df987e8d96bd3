// One call of the driver at a time, in the whole process.
//
// ReceiveData and Configure each show a modal dialog. A host timer or other
// message that the dialog's message loop dispatches may call the driver again
// on the same thread, and another thread may call it meanwhile; such a call is
// refused: it returns at once with nothing changed, and the log says so.
#pragma once

#include <string_view>

namespace pdt {

class DriverCall {
  public:
    // Admits the call named `name` unless another call runs; a refusal is
    // logged (level 2) naming both. `name` is a literal: it outlives the call.
    explicit DriverCall(const char* name) noexcept;
    ~DriverCall();

    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

    bool Admitted() const { return admitted_; }

  private:
    bool admitted_ = false;
};

}  // namespace pdt
