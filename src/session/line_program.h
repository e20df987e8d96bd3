// The serial line programmed from the driver's settings, as every owner of a
// port to the terminal does it (the session, session/port_exchange.h).
#pragma once

#include "core/settings/driver_settings.h"
#include "serial/com_port.h"

namespace pdt {

// Opens `port` with every configured parameter (a kept one as its default),
// so a driver that refuses some other rate cannot make a valid configuration
// fail; then programs baud, data bits, stop bits and parity once more, one
// at a time, in this order, a kept one left as is. Raises OpenPortError or
// NotSupportedError; the caller closes the port after a failure.
void ProgramLine(serial::ComPort& port, const DriverSettings& settings);

// An open port programmed again, every parameter at once (a kept one as its
// default), as detection tries one format after another. Raises
// NotSupportedError; the line then keeps what it had.
void ReprogramLine(serial::ComPort& port, const DriverSettings& settings);

// What an owner does at construction: ProgramLine, unless the port is "COM0",
// which stays closed (the first request then fails with "Port COM0 not
// open"). After a failure the port is closed again (its threads joined)
// before the exception leaves, so a failed owner leaves no thread running.
void OpenLine(serial::ComPort& port, const DriverSettings& settings);

}  // namespace pdt
