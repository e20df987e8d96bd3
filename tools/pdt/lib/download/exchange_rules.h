// The rules that end an exchange, over the session's progress events: the
// inactivity time-out, the opening ENQ repeated while waiting for a terminal,
// the early end on an empty or absent table, and the machine's own end sorted
// into an Ending. Nothing here reads the protocol machine's states.
#pragma once

#include <chrono>
#include <optional>

#include "lib/download/ending.h"
#include "lib/download/exchange_monitor.h"
#include "lib/download/progress.h"
#include "session/terminal_session.h"

namespace pdt::cli {

struct ExchangeRules {
    int32_t timeoutSeconds = 60;  // silence that ends the exchange; 0: none
    // Repeat the opening ENQ every second until a terminal answers, for at
    // most `waitLimit` (none: without limit).
    bool wait = false;
    std::optional<std::chrono::seconds> waitLimit;
};

// Hands the progress events reported so far to the progress and the view.
void ShowProgress(ExchangeMonitor& monitor, ProgressView& view, DownloadProgress& progress);

// Starts an exchange and runs it until it completes, fails or is interrupted
// (the monitor's Interrupt). The exchange is left running: the caller stops it.
Outcome RunExchange(TerminalSession& session, ExchangeMonitor& monitor, ProgressView& view,
                    DownloadProgress& progress, const ExchangeRules& rules);

}  // namespace pdt::cli
