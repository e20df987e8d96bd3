// pdt serve: a local HTTP service that runs downloads from the terminal for
// web applications, which cannot open a serial port themselves (the API in
// docs/serve-api.md, the page at its address).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "interrupt_watch.h"
#include "option_scanner.h"
#include "receive_options.h"
#include "serve/http_service.h"

namespace pdt::cli {
namespace {

// This is what the command line gives. listen stays one HOST:PORT text until SplitListen takes it
// apart, and the unset files get their defaults in ServeCommand.
struct ServeOptions {
    bool help = false;
    std::string device;
    std::optional<std::string> iniFile;
    std::string listen = "127.0.0.1:8642";
    std::vector<std::string> allowedOrigins;
    std::optional<std::string> tokenFile;
    std::optional<std::string> logFile;
};

const char* ServeHelp() {
    return R"(usage: pdt serve [options] [--device] PATH

Runs a local HTTP service through which web applications (a shop's stock
page, a script with curl) download the terminal's records: a JSON API, an
event stream of the download's progress and a page of its own at the
service's address, which is the first line printed. One download at a time,
as pdt receive does it (its options are the body of POST /api/downloads).
The API: docs/serve-api.md.

  -d, --device PATH       the terminal's serial device (see pdt ports)
  --ini FILE              the line and protocol settings, a Driver_.ini
  --listen HOST:PORT      where to listen (default 127.0.0.1:8642; port 0
                          takes a free one); an address other than loopback
                          lets other machines in, with a warning
  --allow-origin URL      a web application's origin (https://shop.example)
                          that may call the API from its pages; repeatable.
                          Its requests that start or cancel a download need
                          the token
  --token-file FILE       where the token goes (mode 0600; default
                          $XDG_RUNTIME_DIR/pdt-serve.token, else
                          ~/.pdt-serve.token); requests that change something
                          send it as X-PDT-Token or Authorization: Bearer,
                          unless they come from the service's own page
  --log FILE              one line per request and per download, appended to
                          FILE instead of standard error
  -h, --help              this text

Ctrl-C or SIGTERM cancels a running download (ESC to the terminal, the port
closed) and ends with exit code 0; a second one ends at once.

Exit codes: 0 ended by Ctrl-C or SIGTERM, 1 the token file could not be
written, 2 bad option or settings file, 3 cannot listen.
)";
}

// Any argument not starting with '-' is the device, so a bare PATH and --device PATH are the same.
// A second bare argument is refused, but a later --device replaces an earlier device.
ServeOptions ParseServeOptions(const std::vector<std::string>& args) {
    ServeOptions options;
    OptionScanner scanner(args);
    while (scanner.Next()) {
        const std::string& name = scanner.Name();
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name.rfind("-", 0) != 0) {
            if (!options.device.empty()) {
                throw UsageError("unexpected argument \"" + name + "\": the device is given twice");
            }
            options.device = name;
            continue;
        }
        const bool known = name == "--device" || name == "-d" || name == "--ini" ||
                           name == "--listen" || name == "--allow-origin" ||
                           name == "--token-file" || name == "--log";
        if (!known) throw UsageError("unknown option " + name);
        const std::optional<std::string> value = scanner.TakeValue();
        // Every known option takes a value, and an empty value is refused just like a missing one.
        if (!value || value->empty()) throw UsageError(name + ": a value is missing");
        if (name == "--device" || name == "-d") options.device = *value;
        if (name == "--ini") options.iniFile = *value;
        if (name == "--listen") options.listen = *value;
        if (name == "--allow-origin") options.allowedOrigins.push_back(*value);
        if (name == "--token-file") options.tokenFile = *value;
        if (name == "--log") options.logFile = *value;
    }
    return options;
}

// "127.0.0.1:8642", "[::1]:0", "localhost:8080" into host and port.
void SplitListen(const std::string& listen, std::string& host, int& port) {
    // The last colon splits host from port, so "[::1]:0" gives "[::1]" and "0". A colon in the
    // first place means no host and is refused.
    const size_t colon = listen.rfind(':');
    const std::string problem = "--listen: \"" + listen + "\" is not HOST:PORT (as 127.0.0.1:8642)";
    if (colon == std::string::npos || colon == 0) throw UsageError(problem);
    host = listen.substr(0, colon);
    // This strips the brackets of an IPv6 literal: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string portText = listen.substr(colon + 1);
    // At most five digits are checked before stoi, so stoi cannot go out of range, and 65536 to
    // 99999 are refused by the comparison. Port 0 passes and lets the system choose.
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(portText) > 65535) {
        throw UsageError(problem);
    }
    port = std::stoi(portText);
}

bool IsLoopback(const std::string& host) {
    // The host is compared as text, with no name lookup, so any host starting with "127." counts
    // as loopback.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The host of the page's address: a wildcard address is reached on loopback.
std::string PageHost(const std::string& listenHost) {
    if (listenHost == "0.0.0.0" || listenHost == "::" || listenHost.empty()) return "127.0.0.1";
    if (listenHost.find(':') != std::string::npos) return "[" + listenHost + "]";
    return listenHost;
}

// 32 bytes of /dev/urandom as hex; empty when it cannot be read.
std::string RandomToken() {
    // The 32 bytes become 64 hex characters. An empty result is what ServeCommand takes as
    // failure.
    unsigned char bytes[32];
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < sizeof bytes) {
        // Short reads are retried until the buffer is full. An error or end of file stops the loop
        // and leaves got short.
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof bytes) return {};
    std::string token;
    // This holds two hex digits plus the terminator that snprintf writes.
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::string DefaultTokenFile() {
    // XDG_RUNTIME_DIR is used when it is set and not empty. Otherwise HOME is used, or the current
    // directory when HOME is unset or empty.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/pdt-serve.token";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.pdt-serve.token";
}

// Writes the token into a new file of mode 0600 beside `path` and renames it
// over `path`: no moment when another user could read it, no half file.
bool WriteTokenFile(const std::string& path, const std::string& token, std::string& problem) {
    // The pid in the temporary name keeps concurrent services writing the same path apart. O_EXCL
    // refuses a file that already exists instead of writing into it.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = temporary + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = token + "\n";
    // fchmod sets 0600 whatever the umask made of the open's mode. fsync comes before the rename
    // so the renamed file already has its contents.
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    // errno is saved here because close may change it.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // When the write sequence succeeded, errno is rename's. Otherwise it is the error saved
        // before close. In both cases the temporary file is removed.
        problem = path + ": " + std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Everything that can fail is done before Bind: options, settings file, log file, token and token
// file each return their own exit code. Nothing listens until all of them have succeeded.
int ServeCommand(const Args& args) {
    ServeOptions options;
    ServiceConfig config;
    try {
        options = ParseServeOptions(args);
        if (options.help) {
            std::fputs(ServeHelp(), stdout);
            return kExitOk;
        }
        if (options.device.empty()) {
            throw UsageError(
                "--device is required: the serial device, as in pdt serve "
                "/dev/ttyUSB0 (see pdt ports)");
        }
        // The settings as pdt receive takes them: a bad settings file stops here.
        std::vector<std::string> receiveArgs = {"--device", options.device};
        if (options.iniFile) receiveArgs.insert(receiveArgs.end(), {"--ini", *options.iniFile});
        const ReceiveOptions base = ParseReceiveOptions(receiveArgs);
        for (const std::string& warning : base.warnings) {
            std::fprintf(stderr, "pdt serve: warning: %s\n", warning.c_str());
        }
        config.device = options.device;
        config.iniFile = options.iniFile;
        config.settings = base.settings;
        config.allowedOrigins = options.allowedOrigins;
        SplitListen(options.listen, config.listenHost, config.port);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pdt serve: %s\n", error.what());
        return kExitUsage;
    }
    if (!IsLoopback(config.listenHost)) {
        std::fprintf(stderr,
                     "pdt serve: warning: listening on %s, which other machines can reach; "
                     "starting a download still needs the token\n",
                     config.listenHost.c_str());
    }
    // With fclose as the deleter, the log is closed on every return. config.log only borrows the
    // pointer, and service is declared later, so service is destroyed before the file closes.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, std::fclose);
    if (options.logFile) {
        // The log is opened in append mode, so earlier lines stay.
        logFile.reset(std::fopen(options.logFile->c_str(), "a"));
        if (!logFile) {
            std::fprintf(stderr, "pdt serve: --log: %s: %s\n", options.logFile->c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
        config.log = logFile.get();
    }
    config.token = RandomToken();
    if (config.token.empty()) {
        std::fprintf(stderr, "pdt serve: cannot read /dev/urandom for the token\n");
        return kExitFailed;
    }
    const std::string tokenFile = options.tokenFile ? *options.tokenFile : DefaultTokenFile();
    std::string problem;
    if (!WriteTokenFile(tokenFile, config.token, problem)) {
        std::fprintf(stderr, "pdt serve: --token-file: %s\n", problem.c_str());
        return kExitFailed;
    }

    const std::string pageHost = PageHost(config.listenHost);
    // A client that leaves while its answer is written must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    HttpService service(std::move(config));
    // Before the server's threads start, so that only the watch takes the signals.
    InterruptWatch interrupts([&service](int) { service.Stop(); });
    if (!service.Bind(problem)) {
        std::fprintf(stderr, "pdt serve: %s\n", problem.c_str());
        return kExitPortFailed;
    }
    // The URL goes to standard output and is flushed at once, so a script reading the first line
    // gets it. With port 0, Port() reports the port actually taken.
    std::printf("http://%s:%d/\n", pageHost.c_str(), service.Port());
    std::fflush(stdout);
    std::fprintf(stderr, "pdt serve: token %s (in %s)\n", service.Token().c_str(),
                 tokenFile.c_str());
    service.Log("serving " + options.device + " on port " + std::to_string(service.Port()));
    service.Serve();
    // After Serve returns, this waits for any running download to end before the last log line and
    // exit code 0.
    service.JoinDownloads();
    service.Log("ended");
    return kExitOk;
}

}  // namespace pdt::cli
