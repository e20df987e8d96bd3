/*
 * Builds the option tables of receive and watch, and turns a parsed command line into
 * ReceiveOptions. Both tables are assembled from the same pieces: LineEntries, then OutputEntries,
 * which puts --format ahead of RecordEntries and the other output options. Watch's table is
 * receive's with another --output text and without --wait and --detect. ParseReceiveOptions layers
 * the driver settings in order (the defaults, then the --ini file, then the options) and records
 * where each value came from, so Validate's messages name the file key or the option that set a
 * bad value. Only after that check are the device, output and record options read.
 */
#include "lib/options/download_options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>

#include "core/settings/settings_file.h"
#include "lib/download/line_detect.h"
#include "lib/options/ini_settings.h"
#include "lib/output/xlsx_book.h"
#include "lib/text/text_encoding.h"

namespace pdt::cli {
namespace {

using Kind = OptionEntry::Kind;

// The upper bound that ParseSettingValue checks a ParseWholeNumber result against before narrowing
// it to int32_t.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// One driver setting as the command line names it; its key in Driver_.ini
// is core's (kSettingKeys).
struct SettingOption {
    std::string_view option;
    // A pointer to the DriverSettings field this option sets, the same kind of pointer as
    // kSettingKeys' field, which is how IniKeyOf pairs an option with its Driver_.ini key.
    int32_t DriverSettings::*member;
};

// The order here is the order of the keys in --ini's help and the order of Validate's range
// checks.
constexpr std::array kSettingOptions = {
    SettingOption{"--baud", &DriverSettings::baud},
    SettingOption{"--parity", &DriverSettings::parity},
    SettingOption{"--data-bits", &DriverSettings::dataBits},
    SettingOption{"--stop-bits", &DriverSettings::stopBits},
    SettingOption{"--table", &DriverSettings::table},
    SettingOption{"--barcode-field", &DriverSettings::barcodeField},
    SettingOption{"--quantity-field", &DriverSettings::quantityField},
    SettingOption{"--timeout", &DriverSettings::timeoutSeconds},
};

// Finds the key by comparing member pointers. A member with no entry in kSettingKeys gives an
// empty view, which shows as an empty name in the help and the messages.
std::string_view IniKeyOf(int32_t DriverSettings::*member) {
    for (const SettingKey& key : kSettingKeys) {
        if (key.field == member) return key.name;
    }
    return {};
}

// "--ini FILE"'s help: the keys it reads, as the driver names them.
const std::string& IniHelp() {
    // Built on the first call and kept in a static, so every call returns the same string.
    static const std::string help = [] {
        std::string text = "read the settings from FILE, a Driver_.ini of PDT.dll\n";
        std::string line = "(section \"" + std::string(kSettingsSection) + "\";";
        for (size_t i = 0; i < kSettingOptions.size(); ++i) {
            // Each key is followed by a comma, except the last, which is followed by the closing
            // parenthesis.
            const std::string word = std::string(IniKeyOf(kSettingOptions[i].member)) +
                                     (i + 1 < kSettingOptions.size() ? "," : ")");
            // Wrapped at the width of the other help lines.
            if (line.size() + 1 + word.size() > 52) {
                text += line + "\n";
                line = word;
            } else {
                line += " " + word;
            }
        }
        // The last line gets no newline, so the help ends on its final key.
        return text + line;
    }();
    return help;
}

// The first entry carries the section heading. Every entry except --device and --ini is marked
// inRequest.
std::vector<OptionEntry> LineEntries() {
    return {
        {.name = "--device",
         .shortName = "-d",
         .valueName = "PATH",
         .help = "the serial device: /dev/ttyUSB0, a stable name such as\n"
                 "/dev/serial/by-id/usb-FTDI_..., /dev/ttyS0 (see pdt\n"
                 "ports); on Windows COM3 (default: iComNum of --ini)",
         .heading = "Line and protocol (defaults: the driver's, or the --ini file; options win):"},
        {.name = "--wait",
         .kind = Kind::kFlag,
         .help = "repeat the opening request every second until a\n"
                 "terminal answers (one put into its cradle later);\n"
                 "without limit unless --timeout is given",
         .inRequest = true},
        {.name = "--detect",
         .kind = Kind::kFlag,
         .help = "first find the speed and format the terminal answers\n"
                 "at, as pdt detect does, and use them",
         .inRequest = true},
        {.name = "--ini", .valueName = "FILE", .help = IniHelp()},
        {.name = "--baud",
         .shortName = "-b",
         .valueName = "N",
         .help = "speed: 300, 600, 1200, 2400, 4800, 9600 (default),\n"
                 "19200, 38400, 57600 or 115200",
         .inRequest = true},
        {.name = "--parity",
         .shortName = "-p",
         .valueName = "P",
         .help = "none (default), odd, even, mark or space, or the\n"
                 "iParity codes 0 to 4",
         .inRequest = true},
        {.name = "--data-bits",
         .kind = Kind::kNumber,
         .valueName = "N",
         .help = "5 to 8 (default 8)",
         .range = kDataBitsRange,
         .inRequest = true},
        {.name = "--stop-bits",
         .kind = Kind::kNumber,
         .valueName = "N",
         .help = "1 (default) or 2",
         .range = kStopBitsRange,
         .inRequest = true},
        {.name = "--table",
         .kind = Kind::kNumber,
         .valueName = "N",
         .help = "the terminal's table to read, 0 (default) to 8",
         .range = kTableRange,
         .inRequest = true},
        {.name = "--barcode-field",
         .kind = Kind::kNumber,
         .valueName = "N",
         .help = "field of a record holding the barcode, 1 (default) to 99",
         .range = kBarcodeFieldRange,
         .inRequest = true},
        {.name = "--quantity-field",
         .kind = Kind::kNumber,
         .valueName = "N",
         .help = "field holding the quantity, 1 to 99 (default 2)",
         .range = kQuantityFieldRange,
         .inRequest = true},
        {.name = "--timeout",
         .shortName = "-t",
         .kind = Kind::kNumber,
         .valueName = "SECONDS",
         .help = "give up when the terminal sends nothing for this long,\n"
                 "0 to 2147483647 (default 60; 0 waits without limit)",
         .range = kTimeoutRange,
         .inRequest = true},
    };
}

// Shared by OutputEntries and DownloadOptionEntries. Both entries are marked inRequest.
std::vector<OptionEntry> RecordEntries() {
    return {
        {.name = "--encoding",
         .valueName = "E",
         .help = "the terminal's code page: auto (default: a text that\n"
                 "is valid UTF-8 as UTF-8, any other as cp1251, the\n"
                 "code page of Russian Windows), cp1251, cp866, latin1\n"
                 "or utf-8. The table, CSV and XLSX show barcodes (and\n"
                 "texts in the quantity field) converted to UTF-8, a\n"
                 "byte that is no character as \\xNN; JSON keeps the\n"
                 "bytes and adds \"barcode_text\" with the text when it\n"
                 "differs (always with --encoding)",
         .inRequest = true},
        {.name = "--raw-quantity",
         .kind = Kind::kFlag,
         .help = "keep the quantity field's text as it came; without it\n"
                 "a quantity must be a 32-bit whole number, as PDT.dll\n"
                 "requires (leading spaces and a sign allowed), it is\n"
                 "printed as that number (a JSON number), and a record\n"
                 "with any other text ends the run with exit code 5",
         .inRequest = true},
    };
}

constexpr std::string_view kFormatHelp =
    "table (default on a terminal), csv (RFC 4180, UTF-8,\n"
    "CRLF; default otherwise), csv-excel (CSV as Excel in\n"
    "a Russian locale opens it: ';', a UTF-8 byte-order\n"
    "mark, CRLF), json or xlsx (barcodes as text cells,\n"
    "quantities as numbers; Linux only, into --output).\n"
    "The table shows control bytes as \\xNN; JSON keeps\n"
    "the exact bytes, escapes those that are not UTF-8\n"
    "and adds \"barcode_hex\" for such a barcode.\n"
    "CSV guards against formulas: a cell that begins\n"
    "with = + - @, TAB or CR (which a spreadsheet would\n"
    "evaluate, even quoted: a barcode \"=HYPERLINK(...)\"\n"
    "could send other cells away) gets a leading ', which\n"
    "spreadsheets read as \"text\"; whole numbers such as\n"
    "-5 stay numbers (see --raw-csv). A long barcode in\n"
    "CSV may still show as 4,6E+12 (the usual =\"...\" cure\n"
    "is a formula): XLSX keeps barcodes text";

// Receive's --output text. MakeTable puts whichever help it is given into the one --output entry,
// and watch passes kWatchOutputHelp, which describes a strftime pattern.
constexpr std::string_view kReceiveOutputHelp =
    "write the records into FILE instead; FILE ending in\n"
    ".json selects JSON, .xlsx XLSX; - is standard output.\n"
    "FILE is made before the port is opened (exit 2 when\n"
    "it cannot be), then replaced whole, keeping its mode\n"
    "(a link's target is replaced, a FIFO or device is\n"
    "written directly). A download that did not complete\n"
    "never replaces an existing FILE: it goes to\n"
    "FILE.partial";

constexpr std::string_view kWatchOutputHelp =
    "the file for each download, through strftime:\n"
    "stock-%Y%m%d-%H%M%S.csv; a name that exists gets\n"
    "-2, -3 ... before its extension; .json selects JSON,\n"
    ".xlsx XLSX";

// Builds the output part of a table: --format first, carrying the "Output:" heading, then the
// record options, then the rest. outputValue and outputHelp are receive's FILE or watch's PATTERN.
std::vector<OptionEntry> OutputEntries(std::string_view outputValue, std::string_view outputHelp) {
    std::vector<OptionEntry> entries = {
        {.name = "--format",
         .shortName = "-f",
         .valueName = "F",
         .help = kFormatHelp,
         .heading = "Output:"},
    };
    // The vector returned by RecordEntries lives for the whole loop, and each entry is copied out
    // of it.
    for (OptionEntry& entry : RecordEntries()) entries.push_back(entry);
    const std::vector<OptionEntry> rest = {
        {.name = "--delimiter",
         .valueName = "D",
         .help = "CSV's delimiter: , (default), ; (what a spreadsheet\n"
                 "in a Russian locale splits on) or tab"},
        {.name = "--bom",
         .kind = Kind::kFlag,
         .help = "begin CSV with a UTF-8 byte-order mark, without which\n"
                 "Excel reads UTF-8 as the ANSI code page"},
        {.name = "--raw-csv",
         .kind = Kind::kFlag,
         .help = "CSV cells as the terminal sent them: no formula guard\n"
                 "and, without --encoding, the bytes undecoded (for\n"
                 "scripts; never open such a file in a spreadsheet)"},
        {.name = "--output", .shortName = "-o", .valueName = outputValue, .help = outputHelp},
        {.name = "--progress",
         .valueName = "MODE",
         .help = "auto (default: a bar on a terminal, else the exchange's\n"
                 "lines \"Файл: ...\", \"Записей: ...\", \"Запись: ...\",\n"
                 "the record lines at most one a second and the last\n"
                 "one at the end), bar, lines (every line) or none;\n"
                 "progress goes to standard error"},
        {.name = "--quiet",
         .shortName = "-q",
         .kind = Kind::kFlag,
         .help = "no progress (--progress none)"},
        {.name = "--transcript",
         .valueName = "FILE",
         .help = "write a timestamped hex dump of both directions"},
        kHelpOption,
    };
    entries.insert(entries.end(), rest.begin(), rest.end());
    return entries;
}

// Line options first, output options after; the order of push_back is the order of the table's
// entries.
OptionTable MakeTable(std::string command, std::string_view outputValue,
                      std::string_view outputHelp) {
    OptionTable table{std::move(command), LineEntries(), "--device"};
    for (const OptionEntry& entry : OutputEntries(outputValue, outputHelp)) {
        table.options.push_back(entry);
    }
    return table;
}

// The value of a setting option (a number, or a parity by name or code);
// its range is checked with the settings file's values (Validate).
int32_t ParseSettingValue(std::string_view option, const std::string& text) {
    // A parity is tried by name first. A single digit is tried only when ParityCode does not know
    // the text, so "3" gives code 3, while "33", "-1" and "5" (outside kParityRange) are refused.
    if (option == "--parity") {
        if (auto code = ParityCode(text)) return *code;
        // The codes of iParity in Driver_.ini, too.
        if (text.size() == 1 && text[0] >= '0' && kParityRange.Holds(text[0] - '0')) {
            return text[0] - '0';
        }
        throw UsageError(std::string(option) + ": \"" + text +
                         "\" is not a parity; use none, odd, even, mark or space (or the "
                         "codes 0 to 4 of " +
                         std::string(IniKeyOf(&DriverSettings::parity)) + ")");
    }
    // Every other setting is a whole number. The only range checked here is int32_t's, so "--baud
    // 12345" passes and is refused later by Validate, whose message can also name the settings
    // file.
    const auto value = ParseWholeNumber(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > kInt32Max) {
        throw UsageError(std::string(option) + ": \"" + text + "\" is not a whole number");
    }
    return static_cast<int32_t>(*value);
}

// Where a setting's value came from, for the messages of the checks.
using Origins = std::map<std::string_view, std::string>;  // option -> origin

// Gives "300, 600, ..., 115200" for the baud message, in the order of AllowedBaudRates.
std::string JoinBaudRates() {
    std::string out;
    for (int rate : AllowedBaudRates()) {
        if (!out.empty()) out += ", ";
        out += std::to_string(rate);
    }
    return out;
}

// Checks the merged settings, so a bad value from --ini is caught the same way as one from an
// option. Baud and parity are checked by hand. The loop checks only kNumber entries against their
// range, which skips --baud and --parity and any setting whose option is not in `table`.
// origins.at finds each key because ParseReceiveOptions fills an origin for every entry of
// kSettingOptions.
void Validate(const DriverSettings& s, const Origins& origins, const OptionTable& table) {
    const auto& rates = AllowedBaudRates();
    if (std::find(rates.begin(), rates.end(), s.baud) == rates.end()) {
        throw UsageError(origins.at("--baud") + ": " + std::to_string(s.baud) +
                         " is not a supported speed; use one of " + JoinBaudRates());
    }
    if (!kParityRange.Holds(s.parity)) {
        throw UsageError(origins.at("--parity") + ": " + std::to_string(s.parity) +
                         " is out of range; the parity code must be from 0 (none) to 4 (space)");
    }
    for (const SettingOption& setting : kSettingOptions) {
        const OptionEntry* entry = table.Find(setting.option);
        if (entry && entry->kind == Kind::kNumber) {
            CheckInRange(origins.at(setting.option), s.*setting.member, entry->range);
        }
    }
}

// The text must match exactly, so "Bar" is refused.
ProgressMode ParseProgress(const std::string& text) {
    if (text == "auto") return ProgressMode::kAuto;
    if (text == "bar") return ProgressMode::kBar;
    if (text == "lines") return ProgressMode::kLines;
    if (text == "none") return ProgressMode::kNone;
    throw UsageError("--progress: \"" + text + "\" is not a mode; use auto, bar, lines or none");
}

// csv-excel is the one format that also replaces the whole dialect in `csv`. ParseReceiveOptions
// applies --delimiter, --bom and --raw-csv after this call, so those still take effect over it.
OutputFormat ParseFormat(const std::string& text, CsvDialect& csv) {
    if (text == "table") return OutputFormat::kTable;
    if (text == "csv") return OutputFormat::kCsv;
    if (text == "csv-excel") {
        csv = ExcelCsvDialect();
        return OutputFormat::kCsv;
    }
    if (text == "json") return OutputFormat::kJson;
    if (text == "xlsx") {
        // Refused only when asked for by name. ChooseFormat quietly falls back to CSV for a .xlsx
        // file name.
        if (!XlsxAvailable()) {
            throw UsageError("--format xlsx: this pdt has no XLSX; use --format csv-excel, which "
                             "Excel opens right too");
        }
        return OutputFormat::kXlsx;
    }
    throw UsageError("--format: \"" + text +
                     "\" is not a format; use table, csv, csv-excel, json or xlsx");
}

char ParseDelimiter(const std::string& text) {
    if (text == "," || text == ";") return text[0];
    // A tab can be given as the word, as a real tab character, or as the two characters backslash
    // and t.
    if (text == "tab" || text == "\t" || text == "\\t") return '\t';
    throw UsageError("--delimiter: \"" + text + "\" is not a delimiter; use , ; or tab");
}

// "as in pdt receive /dev/ttyUSB0".
std::string DeviceExample(const OptionTable& table) {
    // Watch needs an --output pattern, so its example includes one.
    if (table.command == "watch") return "pdt watch /dev/ttyUSB0 -o stock-%H%M%S.csv";
    return "pdt " + table.command + " /dev/ttyUSB0";
}

}  // namespace

// Built on the first call. The static makes every later call return the same table.
const OptionTable& ReceiveOptionTable() {
    static const OptionTable table = MakeTable("receive", "FILE", kReceiveOutputHelp);
    return table;
}

// Watch waits for every terminal by itself, and a terminal that is not yet
// docked cannot be detected: no --wait, no --detect.
const OptionTable& WatchOptionTable() {
    // Receive's table with the two entries removed after it is built, so both commands keep their
    // shared options in the same order.
    static const OptionTable table = [] {
        OptionTable watch = MakeTable("watch", "PATTERN", kWatchOutputHelp);
        std::erase_if(watch.options, [](const OptionEntry& entry) {
            return entry.name == "--wait" || entry.name == "--detect";
        });
        return watch;
    }();
    return table;
}

// The line and record options without the output options or the help option, for a table that adds
// its own.
std::vector<OptionEntry> DownloadOptionEntries() {
    std::vector<OptionEntry> entries = LineEntries();
    for (const OptionEntry& entry : RecordEntries()) entries.push_back(entry);
    return entries;
}

// One list for the help, the message and Validate's check. It is ascending, which is the order
// JoinBaudRates prints.
const std::vector<int>& AllowedBaudRates() {
    static const std::vector<int> rates = {300,  600,   1200,  2400,  4800,
                                           9600, 19200, 38400, 57600, 115200};
    return rates;
}

ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args, const OptionTable& table) {
    ReceiveOptions options;
    const ParsedOptions parsed = ParseOptions(table, args);
    options.help = parsed.help;
    // With help asked for, nothing is parsed or checked, so a bad value beside --help is not
    // reported.
    if (options.help) return options;

    DriverSettings& settings = options.download.settings;
    Origins origins;
    // Every origin starts as the option's own name, which is what a message shows for a default
    // that no file or option changed.
    for (const SettingOption& setting : kSettingOptions) origins[setting.option] = setting.option;
    if (const std::string* ini = parsed.Last("--ini")) {
        options.iniFile = *ini;
        std::string problem;
        // The file writes over the defaults in `settings`. Its warnings about ignored values go to
        // options.warnings for the caller to show.
        if (!ReadIniSettings(*ini, settings, problem, options.warnings)) {
            throw UsageError("--ini: " + problem);
        }
        // From here a bad value came from the file or, where the file lacks the key, from the
        // default, so the origin names both the key and the option.
        for (const SettingOption& setting : kSettingOptions) {
            origins[setting.option] = std::string(IniKeyOf(setting.member)) + " in " + *ini +
                                      " (or " + std::string(setting.option) + ")";
        }
    }
    // Options are applied after the file, so an option beats its key, and its origin becomes the
    // option alone.
    for (const SettingOption& setting : kSettingOptions) {
        const std::string* value = parsed.Last(setting.option);
        if (!value) continue;
        settings.*setting.member = ParseSettingValue(setting.option, *value);
        origins[setting.option] = setting.option;
    }
    // Runs before the device is looked at, so a bad speed is reported even when no device is
    // given.
    Validate(settings, origins, table);

    if (const std::string* device = parsed.Last("--device")) {
        // An explicit empty device is refused instead of falling back to DefaultPort.
        if (device->empty()) throw UsageError("--device: the device path is empty");
        options.download.port = *device;
    } else if (const auto port = DefaultPort(settings)) {
        options.download.port = *port;
    } else {
        throw UsageError("--device is required: the serial device, as in " + DeviceExample(table) +
                         " (see pdt ports)");
    }
    if (const std::string* format = parsed.Last("--format")) {
        options.format = ParseFormat(*format, options.csv);
    }
    if (const std::string* delimiter = parsed.Last("--delimiter")) {
        options.csv.delimiter = ParseDelimiter(*delimiter);
    }
    // --bom only turns the mark on, so a dialect chosen by csv-excel keeps its own setting when
    // --bom is absent. --raw-csv, by contrast, always overwrites raw.
    if (parsed.Has("--bom")) options.csv.bom = true;
    options.csv.raw = parsed.Has("--raw-csv");
    if (const std::string* output = parsed.Last("--output")) {
        if (output->empty()) throw UsageError("--output: the file name is empty");
        // Leaves outputFile unset for "-", which ChooseFormat then treats like no --output at all.
        if (*output != "-") options.outputFile = *output;  // "-": standard output
    }
    if (const std::string* transcript = parsed.Last("--transcript")) {
        if (transcript->empty()) throw UsageError("--transcript: the file name is empty");
        options.transcriptFile = *transcript;
    }
    if (const std::string* progress = parsed.Last("--progress")) {
        options.progress = ParseProgress(*progress);
    }
    // Checked after --progress, so --quiet wins whatever --progress says.
    if (parsed.Has("--quiet")) options.progress = ProgressMode::kNone;
    if (const std::string* encoding = parsed.Last("--encoding")) {
        // An empty result means the name is unknown. Any known name, auto included, is stored.
        options.records.encoding = ParseEncoding(*encoding);
        if (!options.records.encoding) {
            throw UsageError("--encoding: \"" + *encoding +
                             "\" is not an encoding; use auto, cp1251, cp866, latin1 or utf-8");
        }
    }
    options.records.rawQuantity = parsed.Has("--raw-quantity");
    options.download.detect = parsed.Has("--detect");
    options.download.wait = parsed.Has("--wait");
    // --wait gives up only when the command line says when.
    if (parsed.Has("--timeout") && settings.timeoutSeconds > 0) {
        options.download.waitLimit = std::chrono::seconds(settings.timeoutSeconds);
    }
    return options;
}

// A format asked for wins. Then the output file's extension decides, compared ignoring case. Then
// whether standard output is a terminal decides.
OutputFormat ChooseFormat(const ReceiveOptions& options, bool stdoutIsTerminal) {
    if (options.format) return *options.format;
    if (options.outputFile) {
        const std::string& name = *options.outputFile;
        // Compares from the end of the name. b | 0x20 turns an ASCII capital into lower case, so
        // "STOCK.JSON" matches ".json", which works because both extensions are written in lower
        // case.
        auto endsWith = [&name](std::string_view extension) {
            return name.size() >= extension.size() &&
                   std::equal(extension.rbegin(), extension.rend(), name.rbegin(),
                              [](char a, char b) { return a == (b | 0x20); });
        };
        if (endsWith(".json")) return OutputFormat::kJson;
        // Without XLSX support a .xlsx name gets CSV here rather than an error.
        if (endsWith(".xlsx") && XlsxAvailable()) return OutputFormat::kXlsx;
        return OutputFormat::kCsv;
    }
    return stdoutIsTerminal ? OutputFormat::kTable : OutputFormat::kCsv;
}

}  // namespace pdt::cli
