/*
 * Wraps POSIX sockets for the serve code: waiting with poll until a socket can be read or written,
 * moving bytes with recv and send, ending and closing a connection, and reading the address at
 * either end as text and a port. poll, recv and send are retried when a signal interrupts them
 * (EINTR), so callers see only real results, timeouts and errors. Counts pass through as the
 * system gives them: bytes moved, 0 from recv when the peer closed, or -1 with errno set.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "serve/socket_io.h"

namespace pdt::cli {
namespace {

int Fd(NativeSocket socket) {
    return static_cast<int>(socket);
}

SocketWait WaitFor(NativeSocket socket, short events, int milliseconds) {
    pollfd pfd{Fd(socket), events, 0};
    for (;;) {
        const int ready = ::poll(&pfd, 1, milliseconds);
        if (ready > 0) return SocketWait::kReady;  // errors and hang-ups show in the read
        if (ready == 0) return SocketWait::kTimedOut;
        // Only EINTR loops; any other poll error ends the wait as kFailed.
        if (errno != EINTR) return SocketWait::kFailed;
    }
}

// For a family other than IPv4 or IPv6, `ip` becomes empty and `port` keeps its old value.
void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        // Ports are stored in network byte order, and ntohs turns them back into the number the
        // peer used, e.g. 8080.
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

}  // namespace

SocketWait WaitReadable(NativeSocket socket, int milliseconds) {
    return WaitFor(socket, POLLIN, milliseconds);
}

SocketWait WaitWritable(NativeSocket socket, int milliseconds) {
    return WaitFor(socket, POLLOUT, milliseconds);
}

long ReceiveSome(NativeSocket socket, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(Fd(socket), data, size, 0);
        // Otherwise recv's result is returned as it is: bytes read, 0 when the peer closed its
        // side, or -1 with errno.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long SendSome(NativeSocket socket, const char* data, size_t size) {
    for (;;) {
        // With MSG_NOSIGNAL, a send to a peer that has gone fails with EPIPE instead of raising
        // SIGPIPE, whose default action ends the process.
        const ssize_t n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

// shutdown ends both directions of the connection itself, while close only releases this
// descriptor.
void ShutdownSocket(NativeSocket socket) {
    ::shutdown(Fd(socket), SHUT_RDWR);
}

void CloseSocket(NativeSocket socket) {
    ::close(Fd(socket));
}

void PeerAddress(NativeSocket socket, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // When the call fails, for example on a socket that is not connected, ip and port keep what
    // the caller put in them.
    if (::getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Describe(address, ip, port);
    }
}

void LocalAddress(NativeSocket socket, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        Describe(address, ip, port);
    }
}

}  // namespace pdt::cli
