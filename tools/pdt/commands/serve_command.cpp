// pdt serve: a local HTTP service that runs downloads from the terminal for
// web applications, which cannot open a serial port themselves (the API in
// docs/serve-api.md, the page at its address).
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/browser.h"
#include "commands/command.h"
#include "commands/serve_install.h"
#include "lib/console/console.h"
#include "lib/console/interrupt_watch.h"
#include "lib/exit_codes.h"
#include "lib/options/download_options.h"
#include "lib/options/option_table.h"
#include "serve/http_service.h"
#include "serve/request_guard.h"
#include "serial/port_info.h"
#include "serve/token_file.h"

namespace pdt::cli {
namespace {

constexpr std::string_view kName = "serve";

// The service's own options, then the download options as the defaults of
// every download (a request's body overrides those it allows).
const OptionTable& ServeOptionTable() {
    static const OptionTable table = [] {
        OptionTable serve{"serve",
                          {
                              {.name = "--device",
                               .shortName = "-d",
                               .valueName = "PATH",
                               .help = "the terminal's serial device (see pdt ports)",
                               .heading = "Service:"},
                              {.name = "--listen",
                               .valueName = "HOST:PORT",
                               .help = "where to listen (default 127.0.0.1:8642; port 0\n"
                                       "takes a free one; an address, not localhost); one\n"
                                       "other than loopback lets other machines in, with a\n"
                                       "warning"},
                              {.name = "--allow-origin",
                               .valueName = "URL",
                               .help = "a web application's origin (https://shop.example:\n"
                                       "scheme://host[:port], no path) that may call the\n"
                                       "API from its pages, sending the token; repeatable",
                               .repeatable = true},
                              {.name = "--token-file",
                               .valueName = "FILE",
                               .help = "where the token and the login address go, the\n"
                                       "user's alone (default: below), beside the page\n"
                                       "that opens the address (FILE less .token, .html);\n"
                                       "both removed at the end; every API request sends\n"
                                       "the token as X-PDT-Token or Authorization: Bearer,\n"
                                       "or the cookie the login address sets"},
                              {.name = "--log",
                               .valueName = "FILE",
                               .help = "one line per request (its path, not its query) and\n"
                                       "per download, appended to FILE (made the user's\n"
                                       "alone) instead of standard error"},
                              {.name = "--open",
                               .kind = OptionEntry::Kind::kFlag,
                               .help = "open the page in the browser once listening"},
                              {.name = "--install",
                               .valueName = "PORT",
                               .help = "start the bridge for PORT at each logon of this\n"
                                       "user with the download options and --allow-origin\n"
                                       "given here, and return (Windows: COMn, no console\n"
                                       "window; Linux: the device, for the systemd unit)"},
                              {.name = "--uninstall",
                               .kind = OptionEntry::Kind::kFlag,
                               .help = "no longer start it at logon (Linux: give the\n"
                                       "device too), and return"},
                              kHelpOption,
                          },
                          "--device"};
        bool first = true;
        for (OptionEntry entry : DownloadOptionEntries()) {
            if (entry.name == "--device") continue;  // the service's own
            entry.heading = first ? "Downloads (the defaults of every download; the body of "
                                   "POST /api/downloads\noverrides them):"
                                 : "";
            first = false;
            serve.options.push_back(entry);
        }
        return serve;
    }();
    return table;
}

std::string ServeHelp() {
    return R"(usage: pdt serve [options] [--device] PATH [download options]

Runs a local HTTP service through which web applications (a shop's stock
page, a script with curl) download the terminal's records: a JSON API, an
event stream of the download's progress and a page of its own. The first
line printed is the page's login address (http://127.0.0.1:PORT/?token=...):
opening it logs the browser in; scripts send the token. Under systemd the
first line names the token file instead, so that the token stays out of the
journal. One download at a time, as pdt receive does it (its options are the
body of POST /api/downloads). The API: docs/serve-api.md.

)" + OptionsHelp(ServeOptionTable()) + R"(
The token file without --token-file, one per port:
  )" + DefaultTokenFilePlaces() +
           R"(

Ctrl-C or SIGTERM cancels a running download (ESC to the terminal, the port
closed) and ends with exit code 0; a second one ends at once.

Exit codes: 0 ended by Ctrl-C or SIGTERM, 1 the token file could not be
written, 2 bad option or settings file, 3 cannot listen.
)";
}

// The command line of every download: the device, and the download options
// given to the service, as `pdt receive` would take them.
std::vector<std::string> DownloadDefaults(const ParsedOptions& parsed, const std::string& device) {
    std::vector<std::string> args = {"--device", device};
    for (const OptionEntry& entry : DownloadOptionEntries()) {
        const auto given = parsed.values.find(entry.name);
        if (entry.name == "--device" || given == parsed.values.end()) continue;
        for (const std::string& value : given->second) {
            args.push_back(std::string(entry.name) +
                           (entry.kind == OptionEntry::Kind::kFlag ? "" : "=" + value));
        }
    }
    return args;
}

// "127.0.0.1:8642", "[::1]:0" into host and port. Not localhost: it names
// 127.0.0.1 and [::1] at once, and the service listens on one address only;
// another user's program could take the other one and receive what a
// browser sends to localhost, the login address included.
void SplitListen(const std::string& listen, std::string& host, int& port) {
    const size_t colon = listen.rfind(':');
    const std::string problem = "--listen: \"" + listen + "\" is not HOST:PORT (as 127.0.0.1:8642)";
    if (colon == std::string::npos || colon == 0) throw UsageError(problem);
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string lower = host;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "localhost" || lower == "localhost.") {
        throw UsageError("--listen: localhost may be 127.0.0.1 or [::1], and another program "
                         "could listen on the one not taken; give the address: --listen 127.0.0.1" +
                         listen.substr(colon));
    }
    const auto number = ParseWholeNumber(listen.substr(colon + 1));
    if (!number || *number < 0 || *number > 65535 || listen[colon + 1] == '-' ||
        listen[colon + 1] == '+') {
        throw UsageError(problem);
    }
    port = static_cast<int>(*number);
}

bool IsLoopback(const std::string& host) {
    return host == "::1" || host.rfind("127.", 0) == 0;
}

// The host of the page's address: a wildcard address is reached on loopback.
std::string PageHost(const std::string& listenHost) {
    if (listenHost == "0.0.0.0" || listenHost == "::" || listenHost.empty()) return "127.0.0.1";
    if (listenHost.find(':') != std::string::npos) return "[" + listenHost + "]";
    return listenHost;
}

// The --allow-origin values, as ParseOrigin gives them.
std::vector<std::string> AllowedOrigins(const ParsedOptions& parsed) {
    std::vector<std::string> allowed;
    const auto origins = parsed.values.find("--allow-origin");
    if (origins == parsed.values.end()) return allowed;
    for (const std::string& given : origins->second) {
        std::string problem;
        const auto origin = ParseOrigin(given, problem);
        if (!origin) throw UsageError("--allow-origin: " + problem);
        allowed.push_back(*origin);
    }
    return allowed;
}

// The service from its command line; exit code 2 for what cannot be.
ServiceConfig Configure(const ParsedOptions& parsed) {
    ServiceConfig config;
    const std::string* device = parsed.Last("--device");
    if (!device || device->empty()) {
        throw UsageError(
            "--device is required: the serial device, as in pdt serve /dev/ttyUSB0 (see pdt "
            "ports)");
    }
    config.device = *device;
    config.downloadArgs = DownloadDefaults(parsed, *device);
    // The defaults as pdt receive takes them: a bad settings file or value
    // stops here.
    const ReceiveOptions defaults = ParseReceiveOptions(config.downloadArgs);
    Warn(kName, defaults.warnings);
    config.settings = defaults.download.settings;
    config.allowedOrigins = AllowedOrigins(parsed);
    const std::string* listen = parsed.Last("--listen");
    SplitListen(listen ? *listen : "127.0.0.1:8642", config.listenHost, config.port);
    return config;
}

// What the login address is printed as: itself, except where standard output
// goes to systemd's journal, which every program of the user (and an
// administrator) reads: there the token file is named instead.
std::string FirstLine(const std::string& login, const std::string& tokenFile,
                      const std::string& page) {
    if (!OutputGoesToJournal()) return login;
    return "the login address is in " + tokenFile + " (its second line); " + page +
           " opens it in a browser";
}

int Serve(const ParsedOptions& parsed, ServiceConfig config) {
    if (!IsLoopback(config.listenHost)) {
        Complain(kName, "warning: listening on " + config.listenHost +
                            ", which other machines can reach; starting a download still needs "
                            "the token");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, std::fclose);
    if (const std::string* log = parsed.Last("--log")) {
        std::string problem;
        logFile.reset(OpenPrivateLog(*log, problem));
        if (!logFile) {
            Complain(kName, "--log: " + problem);
            return kExitUsage;
        }
        config.log = logFile.get();
    }
    config.token = RandomToken();
    config.session = RandomToken();
    if (config.token.empty() || config.session.empty()) {
        Complain(kName, "cannot read the system's random source for the token");
        return kExitFailed;
    }
    const std::string* given = parsed.Last("--token-file");
    // The service starts all the same (the adapter may be plugged in
    // later), but says so now rather than at the first download.
    if (!serial::PortPresent(config.device)) {
        Complain(kName, "warning: " + config.device +
                            " is not there now; downloads fail until it is plugged in (pdt ports "
                            "lists the serial devices)");
    }
    const std::string pageHost = PageHost(config.listenHost);
    IgnoreBrokenPipes();
    const std::string device = config.device;
    HttpService service(std::move(config));
    // Before the server's threads start, so that only the watch takes the signals.
    InterruptWatch interrupts([&service](int) { service.Stop(); });
    // The port first: a start that cannot listen leaves the token file of
    // the service that holds the port as it is.
    std::string problem;
    if (!service.Bind(problem)) {
        Complain(kName, problem);
        return kExitPortFailed;
    }
    const std::string tokenFile = given ? *given : DefaultTokenFile(service.Port());
    const std::string page = OpenerPageFile(tokenFile);
    const std::string login = LoginAddress(pageHost, service.Port(), service.Token());
    // The page first: whoever finds the token file (the Start menu's "Web
    // bridge") finds the page beside it.
    if (!WriteTokenFile(page, LoginOpenerPage(login), problem) ||
        !WriteTokenFile(tokenFile, service.Token() + "\n" + login + "\n", problem)) {
        Complain(kName, "--token-file: " + problem);
        RemoveTokenFiles(tokenFile, service.Token());
        return kExitFailed;
    }
    service.SetTokenFile(tokenFile);
    std::printf("%s\n", FirstLine(login, tokenFile, page).c_str());
    std::fflush(stdout);
    Complain(kName, "token in " + tokenFile);
    if (parsed.values.count("--open") && !OpenInBrowser(page, problem)) {
        Complain(kName, "--open: " + problem + "; open " + page + " yourself");
    }
    service.Log("serving " + device + " on port " + std::to_string(service.Port()));
    service.Serve();
    service.JoinDownloads();
    RemoveTokenFiles(tokenFile, service.Token());
    service.Log("ended");
    return kExitOk;
}

// The options the bridge at logon keeps: the download options given (--ini
// with its whole path, since the bridge starts elsewhere) and --allow-origin,
// as `pdt serve` takes them after the device. Checked as a start would check
// them.
std::vector<std::string> OptionsToKeep(const ParsedOptions& parsed) {
    for (const char* own : {"--listen", "--token-file", "--log", "--open", "--device"}) {
        if (!parsed.Has(own)) continue;
        throw UsageError(std::string("--install: ") + own +
                         (std::string_view(own) == "--device"
                              ? " as well: give the port to --install alone"
                              : " is not kept for the bridge at logon: it keeps its own address "
                                "and files, where the Start menu's Web bridge and scripts find "
                                "them"));
    }
    std::vector<std::string> kept;
    for (const std::string& option : DownloadDefaults(parsed, "")) {
        if (option.rfind("--ini=", 0) == 0) {
            std::error_code error;
            const auto whole = std::filesystem::absolute(option.substr(6), error);
            kept.push_back(error ? option : "--ini=" + whole.lexically_normal().string());
        } else {
            kept.push_back(option);
        }
    }
    kept.erase(kept.begin(), kept.begin() + 2);  // "--device", ""
    Warn(kName, ParseReceiveOptions(DownloadDefaults(parsed, "check")).warnings);
    for (const std::string& origin : AllowedOrigins(parsed)) {
        kept.push_back("--allow-origin=" + origin);
    }
    return kept;
}

int ServeCommand(const Args& args) {
    return WithUsage(kName, [&] {
        const ParsedOptions parsed = ParseOptions(ServeOptionTable(), args);
        if (parsed.help) return PrintHelp(ServeHelp());
        if (const std::string* port = parsed.Last("--install")) {
            return InstallBridgeAtLogon(*port, OptionsToKeep(parsed));
        }
        if (parsed.values.count("--uninstall")) return RemoveBridgeAtLogon(parsed.Last("--device"));
        return Serve(parsed, Configure(parsed));
    });
}

const CommandRegistration kServe(
    {"serve", "a local HTTP service through which web pages download the terminal's records",
     ServeCommand, 50});

}  // namespace
}  // namespace pdt::cli
