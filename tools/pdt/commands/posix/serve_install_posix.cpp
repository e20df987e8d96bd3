#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "commands/command.h"
#include "commands/serve_install.h"
#include "lib/exit_codes.h"

namespace pdt::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "serve";

// "COM3", "com12": a Windows port's name, no device here.
bool IsComName(const std::string& port) {
    if (port.size() < 4) return false;
    const std::string prefix = port.substr(0, 3);
    return (prefix == "COM" || prefix == "com" || prefix == "Com") &&
           port.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The device's path below /dev ("/dev/ttyUSB0" and "ttyUSB0": "ttyUSB0"),
// empty for one elsewhere.
std::string BelowDev(const std::string& port) {
    if (port.rfind("/dev/", 0) == 0) return port.substr(5);
    if (!port.empty() && port.find('/') == std::string::npos) return port;
    return {};
}

// The instance name of a path as `systemd-escape --path` writes it: '/'
// between the parts becomes '-', and every byte but letters, digits, ':',
// '_' and '.' (not first) is \xNN.
std::string EscapeInstance(const std::string& path) {
    std::string out;
    bool slash = false;
    for (const char c : path) {
        if (c == '/') {
            slash = !out.empty();
            continue;
        }
        if (slash) out += '-';
        slash = false;
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                           (b >= '0' && b <= '9') || c == ':' || c == '_' ||
                           (c == '.' && !out.empty());
        if (plain) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// One argument of an ExecStart= line, quoted as systemd reads it: '%' would
// be a specifier and '$' a variable, so both are doubled.
std::string SystemdQuoted(const std::string& argument) {
    std::string out = "\"";
    for (const char c : argument) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '%' || c == '$') {
            out += c;
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

fs::path UserUnits() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return fs::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "systemd" / "user";
}

// The drop-in folder of the unit's instance for `device`; empty, with a
// complaint, for a device that is none.
fs::path DropInFolder(const std::string& option, const std::string& device, std::string& unit) {
    if (IsComName(device)) {
        Complain(kName, option + ": \"" + device +
                            "\" is a Windows port's name; here give the device, such as "
                            "/dev/ttyUSB0 or /dev/ttyS0 (pdt ports lists them)");
        return {};
    }
    const std::string below = BelowDev(device);
    if (below.empty()) {
        Complain(kName, option + ": \"" + device +
                            "\" is not a device below /dev, which the systemd unit "
                            "pdt-serve@.service takes (pdt ports lists the devices)");
        return {};
    }
    unit = "pdt-serve@" + EscapeInstance(below) + ".service";
    return UserUnits() / (unit + ".d");
}

std::string ThisProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("/usr/bin/pdt") : self.string();
}

}  // namespace

// systemd starts the bridge at logon through the Debian package's user unit,
// whose instance is the device below /dev; the options go into a drop-in of
// that instance, which replaces the unit's command.
int InstallBridgeAtLogon(const std::string& port, const std::vector<std::string>& options) {
    std::string unit;
    const fs::path folder = DropInFolder("--install", port, unit);
    if (folder.empty()) return kExitUsage;
    const fs::path file = folder / "options.conf";
    const std::string device = "/dev/" + BelowDev(port);
    std::error_code error;
    if (options.empty()) {
        fs::remove(file, error);
        fs::remove(folder, error);  // when nothing else is there
        Complain(kName, unit + " runs pdt serve " + device + " with no download options");
    } else {
        std::string command = SystemdQuoted(ThisProgram()) + " serve /dev/%I";
        std::string shown = "pdt serve " + device;
        for (const std::string& option : options) {
            command += " " + SystemdQuoted(option);
            shown += " " + option;
        }
        fs::create_directories(folder, error);
        std::ofstream out(file, std::ios::trunc);
        out << "# Written by pdt serve --install: the download options of the bridge for "
            << device << ".\n# pdt serve --uninstall " << device << " removes it.\n"
            << "[Service]\nExecStart=\nExecStart=" << command << "\n";
        out.close();
        if (!out) {
            Complain(kName, "--install: cannot write " + file.string());
            return kExitFailed;
        }
        Complain(kName, unit + " runs " + shown + " (stored in " + file.string() + ")");
    }
    Complain(kName, "start it now and at each logon: systemctl --user daemon-reload && "
                    "systemctl --user enable --now " + unit);
    return kExitOk;
}

int RemoveBridgeAtLogon(const std::string* device) {
    if (!device) {
        Complain(kName, "--uninstall: name the device as well (pdt serve --uninstall "
                        "/dev/ttyUSB0), or stop its unit: systemctl --user disable --now "
                        "pdt-serve@DEVICE");
        return kExitUsage;
    }
    std::string unit;
    const fs::path folder = DropInFolder("--uninstall", *device, unit);
    if (folder.empty()) return kExitUsage;
    std::error_code error;
    fs::remove(folder / "options.conf", error);
    fs::remove(folder, error);
    Complain(kName, unit + " keeps no download options now; to stop it and not start it at "
                    "logon: systemctl --user disable --now " + unit);
    return kExitOk;
}

bool OutputGoesToJournal() {
    // systemd names the stream it connects a unit's output to ("DEV:INODE");
    // a program whose output was sent elsewhere still inherits the variable.
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return ::fstat(STDOUT_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace pdt::cli
