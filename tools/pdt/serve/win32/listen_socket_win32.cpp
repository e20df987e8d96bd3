#include <winsock2.h>

#include "serve/listen_socket.h"

namespace pdt::cli {

// Windows lets a restart listen on a port in TIME_WAIT anyway; SO_REUSEADDR
// there would let another program take the port from under the service, so
// the port is held for this socket alone.
void AllowQuickRestart(NativeSocket socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace pdt::cli
