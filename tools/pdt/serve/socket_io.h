// The few socket calls that the service's connection gate makes itself, per
// system (posix/): waiting with a time limit, reading and writing what is
// there, and shutting a connection down so that a worker blocked on it
// returns at once.
#pragma once

#include <cstddef>
#include <string>

#include "serve/listen_socket.h"

namespace pdt::cli {

enum class SocketWait { kReady, kTimedOut, kFailed };

SocketWait WaitReadable(NativeSocket socket, int milliseconds);
SocketWait WaitWritable(NativeSocket socket, int milliseconds);
// What one receive or send moved: > 0 bytes, 0 the peer closed, < 0 failure.
long ReceiveSome(NativeSocket socket, char* data, size_t size);
long SendSome(NativeSocket socket, const char* data, size_t size);
// Ends both directions: a read or write blocked on it fails at once.
void ShutdownSocket(NativeSocket socket);
void CloseSocket(NativeSocket socket);
// The address and port of either end, for the log and cpp-httplib's request.
void PeerAddress(NativeSocket socket, std::string& ip, int& port);
void LocalAddress(NativeSocket socket, std::string& ip, int& port);

}  // namespace pdt::cli
