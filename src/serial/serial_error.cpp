/*
 * Builds each serial exception's message by putting the port's name into a fixed template. The
 * message goes to std::runtime_error, while the port name and the system's reason stay in their
 * own fields. NotSupportedError's two factories choose between two templates through a private
 * constructor.
 */
#include "serial/serial_error.h"

#include <cstdio>
#include <vector>

namespace pdt::serial {
namespace {

std::string FormatMessage(const char* messageTemplate, const std::string& portName) {
    // The "%s" placeholder counts toward the length but leaves the output, so the text always
    // fits. For example, "Port %s not open" (16) plus "COM3" (4) plus 1 gives 21 bytes for the 18
    // characters of "Port COM3 not open".
    std::vector<char> text(std::char_traits<char>::length(messageTemplate) + portName.size() + 1);
    std::snprintf(text.data(), text.size(), messageTemplate, portName.c_str());
    // The string is copied from the buffer up to snprintf's terminating NUL.
    return text.data();
}

}  // namespace

SerialError::SerialError(const char* messageTemplate, const std::string& portName,
                         std::string systemReason)
    : std::runtime_error(FormatMessage(messageTemplate, portName)),
      portName_(portName),
      systemReason_(std::move(systemReason)) {}

OpenPortError::OpenPortError(const std::string& portName, std::string systemReason)
    : SerialError("Can't open %s", portName, std::move(systemReason)) {}

NotSupportedError NotSupportedError::Setup(const std::string& portName, std::string systemReason) {
    return NotSupportedError("Setup parameter not supported for %s", portName,
                             std::move(systemReason));
}

NotSupportedError NotSupportedError::Parameter(const std::string& portName,
                                               std::string systemReason) {
    return NotSupportedError("Parameter not supported for %s", portName, std::move(systemReason));
}

PortNotOpenError::PortNotOpenError(const std::string& portName)
    : SerialError("Port %s not open", portName) {}

BufferEmptyError::BufferEmptyError(const std::string& portName)
    : SerialError("Buffer is empty for port %s", portName) {}

OutputBufferTooSmallError::OutputBufferTooSmallError(const std::string& portName)
    : SerialError("Buffer too small for port %s", portName) {}

}  // namespace pdt::serial
