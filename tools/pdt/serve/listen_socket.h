// What `pdt serve` sets on its listening socket beyond cpp-httplib's own
// choices, per system (posix/, win32/).
#pragma once

#include <cstdint>

namespace pdt::cli {

// A socket as the system numbers it (a descriptor; a SOCKET on Windows).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// A restart may listen at once on the port the last run left in TIME_WAIT,
// while a second service still cannot share it: cpp-httplib's own options
// add SO_REUSEPORT, with which a second service of the same user would take
// half the requests (on Windows, the port is taken for this socket alone).
void AllowQuickRestart(NativeSocket socket);

}  // namespace pdt::cli
