/*
 * Parses the arguments of `pdt receive` into ReceiveOptions. CollectOptions first gathers the raw
 * text of each option, with short names mapped to long ones and the last of a name winning.
 * ParseReceiveOptions then reads any --ini file, lets command-line settings override it, validates
 * all settings together and converts the remaining options. The table kSettingFields ties each
 * driver setting's option, ini key and DriverSettings member together. Parsing, the origins in
 * error messages and the range checks therefore all go through the same list.
 */
#include "receive_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>

#include "ini_settings.h"
#include "option_scanner.h"

namespace pdt::cli {
namespace {

// One driver setting as the command line and the settings file name it.
struct SettingField {
    // Long option name, as looked up in the collected values and named in messages.
    const char* option;
    // Key of the setting in the settings file, shown when a value from that file fails a check.
    const char* key;
    // Pointer to the DriverSettings member the value is stored in; it also identifies the field,
    // as ParseSettingValue does for parity.
    int32_t DriverSettings::*member;
};

constexpr std::array kSettingFields = {
    SettingField{"--baud", "iBaud", &DriverSettings::baud},
    SettingField{"--parity", "iParity", &DriverSettings::parity},
    SettingField{"--data-bits", "iDataBit", &DriverSettings::dataBits},
    SettingField{"--stop-bits", "iStopBit", &DriverSettings::stopBits},
    SettingField{"--table", "c_FormNum", &DriverSettings::table},
    SettingField{"--barcode-field", "c_CodeFldNum", &DriverSettings::barcodeField},
    SettingField{"--quantity-field", "c_CountFldNum", &DriverSettings::quantityField},
    SettingField{"--timeout", "c_TimeOut", &DriverSettings::timeoutSeconds},
};

// Indexed by parity code, from 0 for none up to 4 for space, matching the iParity codes.
constexpr std::array kParityNames = {"none", "odd", "even", "mark", "space"};

// Options that take a value, besides the settings above.
constexpr std::array kValueOptions = {"--device",     "--ini",      "--format",  "--output",
                                      "--transcript", "--progress", "--encoding"};

// Options that take no value.
constexpr std::array kFlagOptions = {"--raw-quantity", "--quiet", "--detect", "--wait"};

// The short forms, as picocom and miniterm users expect them; each takes its
// value as the next argument.
struct ShortOption {
    const char* name;
    const char* option;
};
// -q is the only short flag; the others map to options that take a value.
constexpr std::array kShortOptions = {
    ShortOption{"-d", "--device"}, ShortOption{"-b", "--baud"},   ShortOption{"-p", "--parity"},
    ShortOption{"-o", "--output"}, ShortOption{"-f", "--format"}, ShortOption{"-t", "--timeout"},
    ShortOption{"-q", "--quiet"},
};

// Maps a short form to its long name; any other name is returned as given.
std::string LongName(const std::string& name) {
    for (const auto& option : kShortOptions) {
        if (name == option.name) return option.option;
    }
    return name;
}

bool IsFlagOption(const std::string& name) {
    return std::find(kFlagOptions.begin(), kFlagOptions.end(), name) != kFlagOptions.end();
}

bool IsSettingOption(const std::string& name) {
    return std::any_of(kSettingFields.begin(), kSettingFields.end(),
                       [&](const SettingField& f) { return name == f.option; });
}

// Value options are the eight settings plus the seven names of kValueOptions.
bool IsValueOption(const std::string& name) {
    return IsSettingOption(name) ||
           std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

// Accepts only a complete decimal integer within int64. "9600" gives 9600, while "", " 9600", "+5"
// and "96k" give nothing, since from_chars takes no space or plus sign and the whole text must be
// used.
std::optional<int64_t> ParseWholeNumber(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int32_t ParseSettingValue(const SettingField& field, const std::string& text) {
    // Parity is the one setting that accepts names, none to space, or a single digit 0 to 4, so
    // "2" and "even" both give 2.
    if (field.member == &DriverSettings::parity) {
        if (auto code = ParityCode(text)) return *code;
        // The codes of iParity in Driver_.ini, too.
        if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') return text[0] - '0';
        throw UsageError(std::string(field.option) + ": \"" + text +
                         "\" is not a parity; use none, odd, even, mark or space (or the "
                         "codes 0 to 4 of iParity)");
    }
    auto value = ParseWholeNumber(text);
    // Values outside int32 are reported as not a whole number: "3000000000" fails here, before
    // Validate's ranges.
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
        throw UsageError(std::string(field.option) + ": \"" + text + "\" is not a whole number");
    }
    return static_cast<int32_t>(*value);
}

// Where a setting's value came from, for the messages of the checks.
using Origins = std::map<std::string, std::string>;  // option -> origin

// Comma-separated list of AllowedBaudRates for the error message.
std::string JoinBaudRates() {
    std::string out;
    for (int rate : AllowedBaudRates()) {
        if (!out.empty()) out += ", ";
        out += std::to_string(rate);
    }
    return out;
}

// Throws a UsageError naming the origin, the value and the inclusive bounds, e.g. "--data-bits: 9
// is out of range; data bits must be from 5 to 8".
void CheckRange(const std::string& origin, int32_t value, int32_t low, int32_t high,
                const char* what) {
    if (value >= low && value <= high) return;
    throw UsageError(origin + ": " + std::to_string(value) + " is out of range; " + what +
                     " must be from " + std::to_string(low) + " to " + std::to_string(high));
}

// Checks every setting after the file and the command line are merged, so a bad value is reported
// with where it came from.
void Validate(const DriverSettings& s, const Origins& origins) {
    // Finds the origin text of a member through its option; origins holds an entry for every
    // option, so at() always finds one.
    auto origin = [&](int32_t DriverSettings::*member) {
        for (const auto& field : kSettingFields) {
            if (field.member == member) return origins.at(field.option);
        }
        return std::string();
    };
    const auto& rates = AllowedBaudRates();
    // The speed must be exactly one of the allowed rates; a value in between, such as 14400, is
    // refused.
    if (std::find(rates.begin(), rates.end(), s.baud) == rates.end()) {
        throw UsageError(origin(&DriverSettings::baud) + ": " + std::to_string(s.baud) +
                         " is not a supported speed; use one of " + JoinBaudRates());
    }
    if (s.parity < 0 || s.parity > 4) {
        throw UsageError(origin(&DriverSettings::parity) + ": " + std::to_string(s.parity) +
                         " is out of range; the parity code must be from 0 (none) to 4 (space)");
    }
    CheckRange(origin(&DriverSettings::dataBits), s.dataBits, 5, 8, "data bits");
    CheckRange(origin(&DriverSettings::stopBits), s.stopBits, 1, 2, "stop bits");
    CheckRange(origin(&DriverSettings::table), s.table, 0, 8, "the table number");
    CheckRange(origin(&DriverSettings::barcodeField), s.barcodeField, 1, 99,
               "the barcode field number");
    CheckRange(origin(&DriverSettings::quantityField), s.quantityField, 1, 99,
               "the quantity field number");
    // The time-out may be any non-negative int32; 0 is accepted here.
    CheckRange(origin(&DriverSettings::timeoutSeconds), s.timeoutSeconds, 0,
               std::numeric_limits<int32_t>::max(), "the time-out in seconds");
}

OutputFormat ParseFormat(const std::string& text) {
    if (text == "table") return OutputFormat::kTable;
    if (text == "csv") return OutputFormat::kCsv;
    if (text == "json") return OutputFormat::kJson;
    throw UsageError("--format: \"" + text + "\" is not a format; use table, csv or json");
}

ProgressMode ParseProgress(const std::string& text) {
    if (text == "auto") return ProgressMode::kAuto;
    if (text == "bar") return ProgressMode::kBar;
    if (text == "lines") return ProgressMode::kLines;
    if (text == "none") return ProgressMode::kNone;
    throw UsageError("--progress: \"" + text + "\" is not a mode; use auto, bar, lines or none");
}

// Collects every option ("--name=value" or "--name value"), the last one of a
// name winning.
std::map<std::string, std::string> CollectOptions(const std::vector<std::string>& args,
                                                  bool& help) {
    // Values are keyed by long name; flags are stored with an empty value, so their presence is
    // what counts.
    std::map<std::string, std::string> values;
    // Only the first argument that is no option is taken as the device; a second one falls through
    // and is refused as unexpected.
    bool devicePositional = false;
    OptionScanner options(args);
    while (options.Next()) {
        // Help is noted and scanning goes on, so later options are still collected and can still
        // be refused.
        if (options.Arg() == "--help" || options.Arg() == "-h") {
            help = true;
            continue;
        }
        const std::string name = LongName(options.Name());
        if (IsFlagOption(name)) {
            // A flag must stand as its bare name; when the argument differs from the name, as with
            // a value attached, it is refused.
            if (options.Arg() != options.Name()) throw UsageError(name + " takes no value");
            values[name] = "";
            continue;
        }
        // One argument that is no option: the device, as in picocom.
        if (name.rfind("-", 0) != 0 && !name.empty() && !devicePositional) {
            devicePositional = true;
            // A positional device that differs from an earlier --device is a conflict; the same
            // path given twice is accepted.
            if (values.count("--device") && values["--device"] != name) {
                throw UsageError("unexpected argument \"" + name +
                                 "\": the device is given twice (\"" + values["--device"] +
                                 "\" and \"" + name + "\")");
            }
            values["--device"] = name;
            continue;
        }
        if (!IsValueOption(name)) {
            throw UsageError(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                     : "unexpected argument \"" + name + "\"");
        }
        const std::optional<std::string> value = options.TakeValue();
        if (!value) throw UsageError(name + ": a value is missing");
        // An explicit --device after a positional one must name the same path, mirroring the check
        // above.
        if (name == "--device" && devicePositional && values["--device"] != *value) {
            throw UsageError("--device: the device is given twice (\"" + values["--device"] +
                             "\" and \"" + *value + "\")");
        }
        // A repeated option overwrites the earlier value: "-b 1200 -b 9600" leaves 9600 for
        // --baud.
        values[name] = *value;
    }
    return values;
}

}  // namespace

// The speeds accepted for --baud and iBaud, in ascending order; a function-local static built once
// on first call.
const std::vector<int>& AllowedBaudRates() {
    static const std::vector<int> rates = {300,  600,   1200,  2400,  4800,
                                           9600, 19200, 38400, 57600, 115200};
    return rates;
}

// Position of the name in kParityNames, matched exactly and case-sensitively: "even" gives 2,
// "Even" gives nothing.
std::optional<int> ParityCode(const std::string& name) {
    for (size_t i = 0; i < kParityNames.size(); ++i) {
        if (name == kParityNames[i]) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Inverse of ParityCode; codes outside 0 to 4 give "?".
const char* ParityName(int code) {
    if (code < 0 || code >= static_cast<int>(kParityNames.size())) return "?";
    return kParityNames[static_cast<size_t>(code)];
}

ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args) {
    ReceiveOptions options;
    auto values = CollectOptions(args, options.help);
    // With --help nothing else is parsed or checked, so the help text shows even beside values
    // that would fail the checks.
    if (options.help) return options;

    Origins origins;
    // By default each setting's origin is its own option name.
    for (const auto& field : kSettingFields) origins[field.option] = field.option;
    if (auto it = values.find("--ini"); it != values.end()) {
        options.iniFile = it->second;
        std::string problem;
        // The file's values replace the defaults first; a failure to read it is a usage error
        // carrying the reader's problem text.
        if (!ReadIniSettings(it->second, options.settings, problem, options.warnings)) {
            throw UsageError("--ini: " + problem);
        }
        for (const auto& field : kSettingFields) {
            // Once a file is read, every setting is attributed to its key in the file unless the
            // command line sets it, e.g. "iBaud in Driver_.ini (or --baud)".
            origins[field.option] =
                std::string(field.key) + " in " + it->second + " (or " + field.option + ")";
        }
    }
    // Command-line values are applied after the file, so they win, and their origin returns to the
    // option name.
    for (const auto& field : kSettingFields) {
        if (auto it = values.find(field.option); it != values.end()) {
            options.settings.*field.member = ParseSettingValue(field, it->second);
            origins[field.option] = field.option;
        }
    }
    // Validation runs once on the merged result, so a bad file value overridden by an option is
    // never reported.
    Validate(options.settings, origins);

    if (auto it = values.find("--device"); it != values.end()) {
        if (it->second.empty()) throw UsageError("--device: the device path is empty");
        options.device = it->second;
    }
    if (auto it = values.find("--format"); it != values.end()) {
        options.format = ParseFormat(it->second);
    }
    if (auto it = values.find("--output"); it != values.end()) {
        if (it->second.empty()) throw UsageError("--output: the file name is empty");
        // An output of "-" leaves outputFile unset, which means standard output.
        if (it->second != "-") options.outputFile = it->second;  // "-": standard output
    }
    if (auto it = values.find("--transcript"); it != values.end()) {
        if (it->second.empty()) throw UsageError("--transcript: the file name is empty");
        options.transcriptFile = it->second;
    }
    if (auto it = values.find("--progress"); it != values.end()) {
        options.progress = ParseProgress(it->second);
    }
    // --quiet overrides --progress wherever it stands among the arguments.
    if (values.count("--quiet")) options.progress = ProgressMode::kNone;
    if (auto it = values.find("--encoding"); it != values.end()) {
        options.encoding = ParseEncoding(it->second);
        // ParseEncoding returns no value for an unknown name, which is reported here.
        if (!options.encoding) {
            throw UsageError("--encoding: \"" + it->second +
                             "\" is not an encoding; use cp1251, cp866, latin1 or utf-8");
        }
    }
    options.rawQuantity = values.count("--raw-quantity") != 0;
    options.detect = values.count("--detect") != 0;
    options.wait = values.count("--wait") != 0;
    // Records whether --timeout or -t appeared, as distinct from a time-out read from the file or
    // left at its default.
    options.timeoutGiven = values.count("--timeout") != 0;
    return options;
}

// Runs the same checks on settings built elsewhere, with each error named by its option.
void ValidateSettings(const DriverSettings& settings) {
    Origins origins;
    for (const auto& field : kSettingFields) origins[field.option] = field.option;
    Validate(settings, origins);
}

// An explicit --format wins. Otherwise an output file ending in .json gives JSON and any other
// file gives CSV; with neither, a terminal gets the table and a pipe gets CSV.
OutputFormat ChooseFormat(const ReceiveOptions& options, bool stdoutIsTerminal) {
    if (options.format) return *options.format;
    if (options.outputFile) {
        const std::string& name = *options.outputFile;
        const std::string json = ".json";
        // The suffix is compared from the end with bit 0x20 set on the name's characters, so
        // "OUT.JSON" matches; '.' already has that bit.
        bool isJson = name.size() >= json.size() &&
                      std::equal(json.rbegin(), json.rend(), name.rbegin(),
                                 [](char a, char b) { return a == (b | 0x20); });
        return isJson ? OutputFormat::kJson : OutputFormat::kCsv;
    }
    return stdoutIsTerminal ? OutputFormat::kTable : OutputFormat::kCsv;
}

}  // namespace pdt::cli

namespace pdt::cli {

// Text of `pdt receive --help`; the ranges it lists match those enforced by Validate.
const char* ReceiveHelp() {
    return R"(usage: pdt receive [options] [--device] PATH

Downloads one table from a Zebex Z-2030 terminal in its cradle, with the same
exchange as PDT.dll, and prints the records (barcode and quantity).

Line and protocol (defaults: the driver's, or the --ini file; options win):
  -d, --device PATH       the serial device: /dev/ttyUSB0, a stable name such as
                          /dev/serial/by-id/usb-FTDI_..., /dev/ttyS0 (see pdt ports)
  --wait                  repeat the opening request every second until a
                          terminal answers (one put into its cradle later);
                          without limit unless --timeout is given
  --detect                first find the speed and format the terminal answers
                          at, as pdt detect does, and use them (Linux)
  --ini FILE              read the settings from FILE, a Driver_.ini of PDT.dll
                          (section "PDT"; iBaud, iParity, iDataBit, iStopBit,
                          c_FormNum, c_CodeFldNum, c_CountFldNum, c_TimeOut)
  -b, --baud N            speed: 300, 600, 1200, 2400, 4800, 9600 (default),
                          19200, 38400, 57600 or 115200
  -p, --parity P          none (default), odd, even, mark or space, or the
                          iParity codes 0 to 4
  --data-bits N           5 to 8 (default 8)
  --stop-bits N           1 (default) or 2
  --table N               the terminal's table to read, 0 (default) to 8
  --barcode-field N       field of a record holding the barcode, 1 (default) to 99
  --quantity-field N      field holding the quantity, 1 to 99 (default 2)
  -t, --timeout SECONDS   give up when the terminal sends nothing for this long,
                          0 to 2147483647 (default 60; 0 waits without limit)

Output:
  -f, --format F          table (default on a terminal), csv (RFC 4180, default
                          otherwise) or json; CSV has the barcodes as the
                          terminal sent them, the table shows control bytes
                          as \xNN, JSON escapes bytes that are not UTF-8 and
                          adds "barcode_hex" for such a barcode
  --encoding E            the terminal's code page: cp1251, cp866, latin1 or
                          utf-8; the table and CSV show barcodes (and texts
                          in the quantity field) converted to UTF-8, JSON
                          keeps the bytes and adds "barcode_text"
  --raw-quantity          keep the quantity field's text as it came; without it
                          a quantity must be a 32-bit whole number, as PDT.dll
                          requires (leading spaces and a sign allowed), it is
                          printed as that number (a JSON number), and a record
                          with any other text ends the run with exit code 5
  -o, --output FILE       write the records into FILE instead; FILE ending in
                          .json selects JSON, - is standard output. FILE is
                          made before the port is opened (exit 2 when it
                          cannot be), then replaced whole, keeping its mode
                          (a link's target is replaced, a FIFO or device is
                          written directly). A download that did not complete
                          never replaces an existing FILE: it goes to
                          FILE.partial
  --progress MODE         auto (default: a bar on a terminal, else the exchange's
                          lines "Файл: ...", "Записей: ...", "Запись: ...",
                          the record lines at most one a second and the last
                          one at the end), bar, lines (every line) or none;
                          progress goes to standard error
  -q, --quiet             no progress (--progress none)
  --transcript FILE       write a timestamped hex dump of both directions
  -h, --help              this text

Ctrl-C (or SIGTERM) sends ESC to the terminal, closes the port and keeps the
records received so far; a second Ctrl-C ends the program at once.

Exit codes:
  0    every record the terminal announced was received (or the table is
       empty: "table N is empty", nothing to wait for)
  1    the records could not be written
  2    bad option, settings file or output file (nothing was sent)
  3    the port could not be opened or programmed
  4    the exchange ended early or timed out (records so far are still written)
  5    a quantity is not a 32-bit whole number (the records are still written;
       see --quantity-field and --raw-quantity)
  6    the terminal has no such table (see --table; the message lists the
       tables it has)
  130  interrupted (Ctrl-C); 143 terminated (SIGTERM)
)";
}

}  // namespace pdt::cli
