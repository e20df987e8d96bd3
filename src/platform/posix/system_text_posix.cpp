// Failure texts on POSIX: what() as it is; strerror already speaks the
// locale's code set, which is the one the tools print in.
#include "platform/system_text.h"

namespace pdt {

std::string ExceptionText(const std::exception& error) {
    return error.what();
}

}  // namespace pdt
