// reliability_host: one host process that downloads the simulated terminal's
// table through PDT.dll again and again, pressing OK once every record is in,
// and reports its own handles, threads and memory along the way. The soak run
// and the memory benchmark use it; with --flat it fails when the handles, the
// threads or the C runtime's heap in use grow between the first report and
// the last. The commit charge is reported but not judged: under Wine it grows
// with every pended serial wait, driver or not (tests/winebench's
// wine_wait_cost measures by how much).
//
//   reliability_host --com N --records R [--downloads D] [--report 1,100,200]
//                    [--flat] [--timeout MS] [--dll PATH\PDT.dll]
//
// One line per reported download:
//   download=K records=R handles=H threads=T crt_heap_kb=C private_kb=P working_kb=W
// and at the end: private_grew_kb=G bytes_per_download=B (when two were
// reported), peak_working_kb=X cpu_s=Y
// Exit status: 0 done, 1 bad use or a download went wrong, 2 not flat; the
// watchdog's code when PDT_WATCHDOG_SECONDS is set (as the Wine runner sets it
// for a CTest test) and the run takes longer.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_figures.h"
#include "support/driver_host.h"
#include "support/watchdog.h"

namespace {

using pdthost::CurrentProcessFigures;
using pdthost::ProcessFigures;

struct Options {
    int com = 0;
    int records = 0;
    int downloads = 1;
    std::set<int> report;
    bool flat = false;
    int timeout = 600000;
    std::wstring dll = pdt::testing::DllPath();
};

// Growth a flat run may show between its first and last report: Wine and the
// C runtime keep a little more for themselves now and then.
constexpr DWORD kHandleSlack = 4;
constexpr size_t kCrtHeapSlackBytes = 64u << 10;

std::optional<Options> Parse(const std::vector<std::wstring>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--flat") {
            options.flat = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        const std::wstring value = args[++i];
        try {
            if (arg == L"--com") {
                options.com = std::stoi(value);
            } else if (arg == L"--records") {
                options.records = std::stoi(value);
            } else if (arg == L"--downloads") {
                options.downloads = std::stoi(value);
            } else if (arg == L"--timeout") {
                options.timeout = std::stoi(value);
            } else if (arg == L"--dll") {
                options.dll = value;
            } else if (arg == L"--report") {
                std::wstringstream list(value);
                for (std::wstring item; std::getline(list, item, L',');)
                    options.report.insert(std::stoi(item));
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (options.com < 1 || options.records < 1 || options.downloads < 1) return std::nullopt;
    if (options.report.empty()) options.report = {1, options.downloads};
    return options;
}

void Print(int download, int records, const ProcessFigures& figures) {
    std::printf(
        "download=%d records=%d handles=%lu threads=%d crt_heap_kb=%zu private_kb=%zu "
        "working_kb=%zu\n",
        download, records, static_cast<unsigned long>(figures.handles), figures.threads,
        figures.crtHeapBytes / 1024, figures.privateBytes / 1024, figures.workingSet / 1024);
    std::fflush(stdout);
}

bool Flat(const ProcessFigures& first, const ProcessFigures& last) {
    bool flat = true;
    if (last.handles > first.handles + kHandleSlack) {
        std::fprintf(stderr, "handles grew from %lu to %lu\n",
                     static_cast<unsigned long>(first.handles),
                     static_cast<unsigned long>(last.handles));
        flat = false;
    }
    if (last.threads > first.threads) {
        std::fprintf(stderr, "threads grew from %d to %d\n", first.threads, last.threads);
        flat = false;
    }
    if (last.crtHeapBytes > first.crtHeapBytes + kCrtHeapSlackBytes) {
        std::fprintf(stderr, "the C runtime's heap in use grew from %zu KB to %zu KB\n",
                     first.crtHeapBytes / 1024, last.crtHeapBytes / 1024);
        flat = false;
    }
    return flat;
}

void PrintCommitGrowth(int firstDownload, const ProcessFigures& first, int lastDownload,
                       const ProcessFigures& last) {
    if (lastDownload <= firstDownload) return;
    const long long grew =
        static_cast<long long>(last.privateBytes) - static_cast<long long>(first.privateBytes);
    std::printf("private_grew_kb=%lld bytes_per_download=%lld\n", grew / 1024,
                grew / (lastDownload - firstDownload));
}

int Run(const Options& options) {
    using namespace pdt::testing;
    LoadedDriver driver(TerminalSettings(options.com), options.dll);
    const std::vector<pdthost::Step> plan = {pdthost::WaitRecords(options.records),
                                             pdthost::Press(pdthost::Button::Ok)};
    std::optional<ProcessFigures> first, last;
    int firstDownload = 0, lastDownload = 0;
    for (int download = 1; download <= options.downloads; ++download) {
        size_t received = 0;
        SetCrumb(Crumb::kTest, "download " + std::to_string(download) + " of " +
                                   std::to_string(options.downloads));
        {
            Outcome outcome;
            Receive(*driver.library, plan, outcome, options.timeout);
            received = outcome.Pairs().size();
            if (!outcome.report.failure.empty())
                std::fprintf(stderr, "download %d: %s\n", download, outcome.report.failure.c_str());
        }
        if (received != static_cast<size_t>(options.records)) {
            std::fprintf(stderr, "download %d: %zu records instead of %d\n", download, received,
                         options.records);
            return 1;
        }
        if (options.report.count(download)) {
            last = CurrentProcessFigures();
            lastDownload = download;
            if (!first) {
                first = last;
                firstDownload = download;
            }
            Print(download, options.records, *last);
        }
    }
    if (first && last) PrintCommitGrowth(firstDownload, *first, lastDownload, *last);
    const ProcessFigures end = CurrentProcessFigures();
    std::printf("peak_working_kb=%zu cpu_s=%.2f\n", end.peakWorkingSet / 1024, end.cpuSeconds);
    if (options.flat && first && last && !Flat(*first, *last)) return 2;
    return 0;
}

}  // namespace

int main() {
    // Only when asked for: a soak by hand may run for hours.
    pdt::testing::StartWatchdog(0);
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(raw + (count > 0 ? 1 : 0), raw + count);
    LocalFree(raw);
    const std::optional<Options> options = Parse(args);
    if (!options) {
        std::fputs(
            "usage: reliability_host --com N --records R [--downloads D] [--report 1,100,200]\n"
            "                        [--flat] [--timeout MS] [--dll PATH\\PDT.dll]\n",
            stderr);
        return 1;
    }
    try {
        return Run(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "reliability_host: %s\n", error.what());
        return 1;
    }
}
