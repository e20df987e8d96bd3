// The library's log bound to the file beside the host executable.
#include "platform/log_file.h"

namespace pdt {

void InitLog() {
    InitLog(PlatformLogEnvironment());
}

}  // namespace pdt
