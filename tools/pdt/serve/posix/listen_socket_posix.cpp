/*
 * Sets SO_REUSEADDR on a listening socket and leaves any failure unreported.
 */
#include <sys/socket.h>

#include "serve/listen_socket.h"

namespace pdt::cli {

void AllowQuickRestart(NativeSocket socket) {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace pdt::cli
