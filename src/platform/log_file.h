// The library's log bound to this platform: the file beside the host's
// executable, in the log's code page (UTF-8 on POSIX, 1251 on Windows).
#pragma once

#include "core/log/log.h"
#include "core/log/log_environment.h"

namespace pdt {

// The environment of the platform this library was built for (pdt_platform).
LogEnvironment& PlatformLogEnvironment();

// Points the library's log at the file beside the host executable
// (PlatformLogEnvironment; defined in pdt_platform). Runs first in LoadSettings.
void InitLog();

}  // namespace pdt
