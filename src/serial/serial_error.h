// The serial library's exceptions. Each message is a fixed English text naming
// the port ("Port COM3 not open", "Can't open /dev/ttyUSB0"); the system's own
// reason for the failure (errno text, GetLastError text), when there is one,
// is kept apart in SystemReason() so that a tool can print it without
// changing the message.
#pragma once

#include <stdexcept>
#include <string>

namespace pdt::serial {

class SerialError : public std::runtime_error {
  public:
    // `messageTemplate` holds one "%s", the port's name.
    SerialError(const char* messageTemplate, const std::string& portName,
                std::string systemReason = {});

    const std::string& PortName() const { return portName_; }
    const std::string& SystemReason() const { return systemReason_; }

  private:
    std::string portName_;
    std::string systemReason_;
};

class OpenPortError : public SerialError {
  public:
    explicit OpenPortError(const std::string& portName, std::string systemReason = {});
};

class NotSupportedError : public SerialError {
  public:
    // The OS refused the queue sizes.
    static NotSupportedError Setup(const std::string& portName, std::string systemReason = {});
    // The OS refused the line parameters.
    static NotSupportedError Parameter(const std::string& portName, std::string systemReason = {});

  private:
    using SerialError::SerialError;
};

class PortNotOpenError : public SerialError {
  public:
    explicit PortNotOpenError(const std::string& portName);
};

class BufferEmptyError : public SerialError {
  public:
    explicit BufferEmptyError(const std::string& portName);
};

class OutputBufferTooSmallError : public SerialError {
  public:
    explicit OutputBufferTooSmallError(const std::string& portName);
};

}  // namespace pdt::serial
