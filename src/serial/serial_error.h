// The serial layer's exceptions. Each message is a fixed English text naming
// the port ("Port COM3 not open"); the system's own reason for the failure
// (errno text, GetLastError text), when there is one, is kept apart in
// SystemReason() so that a tool can print it without changing the message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pdt {

class SerialError : public std::runtime_error {
  public:
    SerialError(const char* messageTemplate, uint16_t port, std::string systemReason = {});

    uint16_t Port() const { return port_; }
    const std::string& SystemReason() const { return systemReason_; }

  private:
    uint16_t port_;
    std::string systemReason_;
};

class OpenPortError : public SerialError {
  public:
    explicit OpenPortError(uint16_t port, std::string systemReason = {});
};

class NotSupportedError : public SerialError {
  public:
    // SetupComm refused the queue sizes.
    static NotSupportedError Setup(uint16_t port, std::string systemReason = {});
    // SetCommState refused the line parameters.
    static NotSupportedError Parameter(uint16_t port, std::string systemReason = {});

  private:
    using SerialError::SerialError;
};

class PortNotOpenError : public SerialError {
  public:
    explicit PortNotOpenError(uint16_t port);
};

class BufferEmptyError : public SerialError {
  public:
    explicit BufferEmptyError(uint16_t port);
};

class OutputBufferTooSmallError : public SerialError {
  public:
    explicit OutputBufferTooSmallError(uint16_t port);
};

class PutBlockError : public SerialError {
  public:
    explicit PutBlockError(uint16_t port);
};

}  // namespace pdt
