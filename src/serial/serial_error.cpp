#include "serial/serial_error.h"

#include <cstdio>

namespace pdt {
namespace {

std::string FormatMessage(const char* messageTemplate, uint16_t port) {
    char text[96];
    std::snprintf(text, sizeof text, messageTemplate, static_cast<int>(port));
    return text;
}

}  // namespace

SerialError::SerialError(const char* messageTemplate, uint16_t port, std::string systemReason)
    : std::runtime_error(FormatMessage(messageTemplate, port)),
      port_(port),
      systemReason_(std::move(systemReason)) {}

OpenPortError::OpenPortError(uint16_t port, std::string systemReason)
    : SerialError("Can't open COM%d", port, std::move(systemReason)) {}

NotSupportedError NotSupportedError::Setup(uint16_t port, std::string systemReason) {
    return NotSupportedError("Setup parameter not supported for COM%d", port, std::move(systemReason));
}

NotSupportedError NotSupportedError::Parameter(uint16_t port, std::string systemReason) {
    return NotSupportedError("Parameter not supported for COM%d", port, std::move(systemReason));
}

PortNotOpenError::PortNotOpenError(uint16_t port) : SerialError("Port COM%d not open", port) {}

BufferEmptyError::BufferEmptyError(uint16_t port) : SerialError("Buffer is empty for port COM%d", port) {}

OutputBufferTooSmallError::OutputBufferTooSmallError(uint16_t port)
    : SerialError("Buffer too small for port COM%d", port) {}

PutBlockError::PutBlockError(uint16_t port) : SerialError("Output error for port COM%d", port) {}

}  // namespace pdt
