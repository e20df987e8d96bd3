/*
 * Implements the connection gate's socket calls over Winsock. The two waits share one WSAPoll
 * helper that maps its result onto SocketWait. Receive and send pass straight to recv and send,
 * with the length cut down to fit an int. The two address queries share one helper that turns a
 * sockaddr_storage into text and a port. Every call first casts NativeSocket back to SOCKET
 * through Handle.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "serve/socket_io.h"

namespace pdt::cli {
namespace {

SOCKET Handle(NativeSocket socket) {
    return static_cast<SOCKET>(socket);
}

// Polls one socket for `events`: a positive count means some event fired, 0 means the limit
// passed, and SOCKET_ERROR means failure; a negative `milliseconds` waits without limit, as
// WSAPoll takes it.
SocketWait WaitFor(NativeSocket socket, short events, int milliseconds) {
    WSAPOLLFD pfd{Handle(socket), events, 0};
    const int ready = WSAPoll(&pfd, 1, milliseconds);
    if (ready > 0) return SocketWait::kReady;  // errors and hang-ups show in the read
    if (ready == 0) return SocketWait::kTimedOut;
    return SocketWait::kFailed;
}

// recv and send take an int length, so a larger size is capped at INT_MAX; for 3 GiB asked, at
// most 2147483647 bytes move and the result shows the shorter count.
int Length(size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

// Only IPv4 and IPv6 are read; any other family leaves `port` untouched and `ip` empty, since
// `text` starts empty.
void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

}  // namespace

SocketWait WaitReadable(NativeSocket socket, int milliseconds) {
    return WaitFor(socket, POLLRDNORM, milliseconds);
}

SocketWait WaitWritable(NativeSocket socket, int milliseconds) {
    return WaitFor(socket, POLLWRNORM, milliseconds);
}

long ReceiveSome(NativeSocket socket, char* data, size_t size) {
    return recv(Handle(socket), data, Length(size), 0);
}

long SendSome(NativeSocket socket, const char* data, size_t size) {
    return send(Handle(socket), data, Length(size), 0);
}

void ShutdownSocket(NativeSocket socket) {
    shutdown(Handle(socket), SD_BOTH);
}

void CloseSocket(NativeSocket socket) {
    closesocket(Handle(socket));
}

// When getpeername fails, `ip` and `port` keep whatever the caller put in them; the same holds for
// getsockname below.
void PeerAddress(NativeSocket socket, std::string& ip, int& port) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getpeername(Handle(socket), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Describe(address, ip, port);
    }
}

void LocalAddress(NativeSocket socket, std::string& ip, int& port) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Describe(address, ip, port);
    }
}

}  // namespace pdt::cli
