/*
 * Tests how the receive command's arguments become options: driver defaults, options that override
 * them, parity names and codes, usage errors that name the option and its allowed values, and
 * values from a settings file. It also covers the format chosen from where output goes, CSV
 * dialect presets, and the help text. ParseReceiveOptions throws UsageError on bad input, and
 * UsageMessage turns that into text each test can search. The IniFile fixture writes a settings
 * file per test and removes it afterwards.
 */
#include "lib/options/download_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/download/line_detect.h"
#include "lib/output/xlsx_book.h"

namespace pdt::cli {
namespace {

using Args = std::vector<std::string>;

// Returns the UsageError text, or "(accepted)" when parsing succeeds. That marker holds none of
// the expected mentions, so a bad case that is wrongly accepted fails its substring checks. Any
// other exception type escapes and fails the test.
std::string UsageMessage(const Args& args) {
    try {
        ParseReceiveOptions(args);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(ReceiveOptions, DefaultsAreTheDriversAndOptionsOverrideThem) {
    // With only a device given, the settings are the driver's defaults: 9600 baud, a 60 s time-out
    // and quantity field 2.
    auto defaults = ParseReceiveOptions({"--device", "/dev/ttyUSB0"});
    EXPECT_EQ(defaults.download.port, "/dev/ttyUSB0");
    EXPECT_EQ(defaults.download.settings.baud, 9600);
    EXPECT_EQ(defaults.download.settings.timeoutSeconds, 60);
    EXPECT_EQ(defaults.download.settings.quantityField, 2);

    // Both forms of option are used here: "--device=/dev/x" and "--parity=even" carry the value
    // after "=", while the others take the next argument.
    auto set =
        ParseReceiveOptions({"--device=/dev/x",  "--baud", "19200",           "--parity=even",
                             "--data-bits",      "7",      "--stop-bits",     "2",
                             "--table",          "3",      "--barcode-field", "2",
                             "--quantity-field", "5",      "--timeout",       "0",
                             "--format",         "json",   "--progress",      "lines"});
    EXPECT_EQ(set.download.port, "/dev/x");
    EXPECT_EQ(set.download.settings.baud, 19200);
    EXPECT_EQ(set.download.settings.parity, 2);  // the line's code: 1 odd, 2 even
    EXPECT_EQ(set.download.settings.dataBits, 7);
    EXPECT_EQ(set.download.settings.stopBits, 2);
    EXPECT_EQ(set.download.settings.table, 3);
    EXPECT_EQ(set.download.settings.barcodeField, 2);
    EXPECT_EQ(set.download.settings.quantityField, 5);
    EXPECT_EQ(set.download.settings.timeoutSeconds, 0);
    EXPECT_EQ(set.format, OutputFormat::kJson);
    EXPECT_EQ(set.progress, ProgressMode::kLines);
}

TEST(ReceiveOptions, ParityNamesMatchTheLineCodes) {
    const char* names[] = {"none", "odd", "even", "mark", "space"};
    // Each name's index in the array is its line code (none 0, odd 1, even 2, mark 3, space 4),
    // checked in both directions.
    for (int code = 0; code < 5; ++code) {
        EXPECT_EQ(ParityCode(names[code]), code);
        EXPECT_STREQ(ParityName(code), names[code]);
    }
}

// Each case's args come after a valid device, and every entry in mentions must appear somewhere in
// the message.
struct BadCase {
    Args args;
    std::vector<std::string> mentions;  // the option and what is allowed
};

TEST(ReceiveOptions, BadValuesNameTheOptionAndWhatIsAllowed) {
    // The two time-out cases fall on either side of the accepted range: -1 is below 0, and
    // 99999999999 is above the 32-bit maximum 2147483647.
    const BadCase cases[] = {
        {{"--baud", "12345"}, {"--baud", "12345", "9600", "115200"}},
        {{"--baud", "fast"}, {"--baud", "fast", "whole number"}},
        {{"--parity", "yes"}, {"--parity", "none, odd, even, mark or space"}},
        {{"--data-bits", "9"}, {"--data-bits", "5 to 8"}},
        {{"--stop-bits", "0"}, {"--stop-bits", "1 to 2"}},
        {{"--table", "9"}, {"--table", "0 to 8"}},
        {{"--barcode-field", "0"}, {"--barcode-field", "1 to 99"}},
        {{"--quantity-field", "100"}, {"--quantity-field", "1 to 99"}},
        {{"--timeout", "-1"}, {"--timeout", "0 to 2147483647"}},
        {{"--timeout", "99999999999"}, {"--timeout", "0 to 2147483647"}},
        {{"--format", "xml"}, {"--format", "table, csv, csv-excel, json or xlsx"}},
        {{"--delimiter", "|"}, {"--delimiter", "use , ; or tab"}},
        {{"--progress", "loud"}, {"--progress", "auto, bar, lines or none"}},
        {{"--bogus"}, {"unknown option --bogus", "see pdt receive --help"}},
        {{"stray"}, {"unexpected argument \"stray\""}},
        {{"--baud"}, {"--baud", "missing"}},
        {{"--output", ""}, {"--output", "empty"}},
        {{"--ini", "/nonexistent/Driver_.ini"}, {"--ini", "/nonexistent/Driver_.ini"}},
    };
    for (const auto& c : cases) {
        // A valid device goes first, so the only fault is the case's own arguments; a missing
        // device would produce a different message.
        Args args = {"--device", "/dev/ttyUSB0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string message = UsageMessage(args);
        for (const auto& part : c.mentions) {
            EXPECT_NE(message.find(part), std::string::npos)
                << "message \"" << message << "\" lacks \"" << part << "\"";
        }
    }
}

class IniFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps concurrent test processes from sharing one file. SetUp
        // only names the path, and Write creates the file.
        path_ = std::filesystem::temp_directory_path() /
                ("pdt-cli-" + std::to_string(::getpid()) + "-Driver_.ini");
    }
    // If a test never called Write, remove finds no file and returns false without throwing.
    void TearDown() override { std::filesystem::remove(path_); }
    std::string Write(const std::string& text) {
        // Binary mode writes "\r\n" unchanged, so CRLF line endings in the settings file are
        // exercised as written.
        std::ofstream(path_, std::ios::binary) << text;
        return path_.string();
    }
    std::filesystem::path path_;
};

TEST_F(IniFile, FileValuesApplyAndOptionsWin) {
    // The iBaud=300 under [Other] must have no effect, since only keys under [PDT] apply, so baud
    // comes out as 4800. c_CodeFldNum sets barcodeField, c_CountFldNum sets quantityField and
    // c_FormNum sets table.
    std::string ini = Write(
        "[Other]\r\niBaud=300\r\n[PDT]\r\niComNum=3\r\niBaud=4800\r\niParity=1\r\n"
        "iDataBit=7\r\niStopBit=2\r\nc_CodeFldNum=2\r\nc_CountFldNum=3\r\nc_TimeOut=5\r\n"
        "c_FormNum=4\r\n");
    auto fromFile = ParseReceiveOptions({"--device", "/dev/x", "--ini", ini});
    EXPECT_EQ(fromFile.download.settings.portNumber, 3);
    EXPECT_EQ(fromFile.download.settings.baud, 4800);
    EXPECT_EQ(fromFile.download.settings.parity, 1);
    EXPECT_EQ(fromFile.download.settings.dataBits, 7);
    EXPECT_EQ(fromFile.download.settings.stopBits, 2);
    EXPECT_EQ(fromFile.download.settings.barcodeField, 2);
    EXPECT_EQ(fromFile.download.settings.quantityField, 3);
    EXPECT_EQ(fromFile.download.settings.timeoutSeconds, 5);
    EXPECT_EQ(fromFile.download.settings.table, 4);

    // Options win wherever they appear on the line.
    auto overridden = ParseReceiveOptions(
        {"--baud", "19200", "--device", "/dev/x", "--ini", ini, "--quantity-field", "2"});
    // --baud wins even though it comes before --ini on the command line.
    EXPECT_EQ(overridden.download.settings.baud, 19200);
    EXPECT_EQ(overridden.download.settings.quantityField, 2);
    // The table still comes from the file's c_FormNum=4, because no --table was given.
    EXPECT_EQ(overridden.download.settings.table, 4);
}

TEST_F(IniFile, MissingKeysKeepTheDefaults) {
    // The unreadable c_TimeOut=soon is skipped and the default 60 stays, with no error. By
    // contrast, an out-of-range c_FormNum below is an error.
    std::string ini = Write("[PDT]\niBaud=19200\nc_TimeOut=soon\n");
    auto options = ParseReceiveOptions({"--device", "/dev/x", "--ini", ini});
    EXPECT_EQ(options.download.settings.baud, 19200);
    EXPECT_EQ(options.download.settings.timeoutSeconds, 60);
    EXPECT_EQ(options.download.settings.dataBits, 8);
}

TEST_F(IniFile, BadFileValueNamesTheKeyTheFileAndTheOption) {
    std::string ini = Write("[PDT]\niDataBit=6\nc_FormNum=12\n");
    // iDataBit 6 is a valid line setting; the table number is not.
    std::string message = UsageMessage({"--device", "/dev/x", "--ini", ini});
    // The message names the key and the file, then the option that overrides it and that option's
    // range.
    EXPECT_NE(message.find("c_FormNum in " + ini), std::string::npos) << message;
    EXPECT_NE(message.find("--table"), std::string::npos) << message;
    EXPECT_NE(message.find("0 to 8"), std::string::npos) << message;
    // The option mends it.
    EXPECT_EQ(ParseReceiveOptions({"--device", "/dev/x", "--ini", ini, "--table", "1"})
                  .download.settings.table,
              1);
}

// The download's set-up is made from the options in one place: the port,
// --detect, --wait and its limit, which only a --timeout on the command line
// sets (the settings file's c_TimeOut is the inactivity time-out alone).
TEST_F(IniFile, TheDownloadsSetUpComesFromTheOptions) {
    // The device is given as a bare positional argument rather than through --device.
    const auto plain = ParseReceiveOptions({"/dev/x", "--wait"});
    EXPECT_EQ(plain.download.port, "/dev/x");
    EXPECT_TRUE(plain.download.wait);
    EXPECT_FALSE(plain.download.detect);
    // waitLimit stays empty when no time-out is given on the command line.
    EXPECT_FALSE(plain.download.waitLimit);
    EXPECT_FALSE(plain.records.rawQuantity);
    EXPECT_FALSE(plain.records.encoding);

    const auto limited = ParseReceiveOptions(
        {"/dev/x", "--wait", "-t", "30", "--detect", "--raw-quantity", "--encoding", "cp1251"});
    // "-t 30" is the short form of --timeout, and here it also sets the 30-second limit on --wait.
    EXPECT_EQ(limited.download.waitLimit, std::chrono::seconds(30));
    EXPECT_TRUE(limited.download.detect);
    EXPECT_TRUE(limited.records.rawQuantity);
    EXPECT_EQ(limited.records.encoding, TextEncoding::kCp1251);

    const std::string ini = Write("[PDT]\nc_TimeOut=5\n");
    const auto fromFile = ParseReceiveOptions({"/dev/x", "--wait", "--ini", ini});
    EXPECT_EQ(fromFile.download.settings.timeoutSeconds, 5);
    // The file's c_TimeOut=5 sets only the inactivity time-out, and waitLimit stays empty.
    EXPECT_FALSE(fromFile.download.waitLimit);
    // A command-line --timeout of 0 gives no wait limit either.
    EXPECT_FALSE(ParseReceiveOptions({"/dev/x", "--wait", "--timeout", "0"}).download.waitLimit);
}

TEST(ReceiveOptions, FormatFollowsWhereTheOutputGoes) {
    // The bool argument says whether output goes to a terminal. With no format and no output file,
    // a terminal gets a table and anything else gets CSV.
    ReceiveOptions options;
    EXPECT_EQ(ChooseFormat(options, true), OutputFormat::kTable);
    EXPECT_EQ(ChooseFormat(options, false), OutputFormat::kCsv);
    // The extension match ignores case: ".JSON" selects JSON. An unknown extension such as ".txt"
    // falls back to CSV.
    options.outputFile = "records.JSON";
    EXPECT_EQ(ChooseFormat(options, true), OutputFormat::kJson);
    options.outputFile = "records.txt";
    EXPECT_EQ(ChooseFormat(options, true), OutputFormat::kCsv);
    options.outputFile = "stock.xlsx";
    // An .xlsx file gets xlsx only when XlsxAvailable reports it, and CSV otherwise.
    EXPECT_EQ(ChooseFormat(options, true),
              XlsxAvailable() ? OutputFormat::kXlsx : OutputFormat::kCsv);
    // An explicit format wins over both the output file and the terminal check.
    options.format = OutputFormat::kTable;
    EXPECT_EQ(ChooseFormat(options, false), OutputFormat::kTable);
}

// csv-excel is a preset of the dialect; --delimiter and --bom set one part.
TEST(ReceiveOptions, CsvDialects) {
    // Puts a valid device in front of the given arguments and returns only the resulting CSV
    // dialect.
    const auto dialect = [](Args args) {
        args.insert(args.begin(), {"--device", "/dev/ttyUSB0"});
        return ParseReceiveOptions(args).csv;
    };
    CsvDialect csv = dialect({});
    EXPECT_EQ(csv.delimiter, ',');
    EXPECT_FALSE(csv.bom || csv.raw);
    csv = dialect({"--format", "csv-excel"});
    EXPECT_EQ(csv.delimiter, ';');
    EXPECT_TRUE(csv.bom);
    // --delimiter replaces the csv-excel preset's ';' with a tab.
    EXPECT_EQ(dialect({"--format", "csv-excel", "--delimiter", "tab"}).delimiter, '\t');
    csv = dialect({"--delimiter", ";", "--bom", "--raw-csv"});
    EXPECT_EQ(csv.delimiter, ';');
    EXPECT_TRUE(csv.bom && csv.raw);
}

TEST(ReceiveOptions, HelpNamesEveryOption) {
    // The help is built from the same option table the parser uses, and each listed option must
    // appear in it.
    std::string help = OptionsHelp(ReceiveOptionTable());
    for (const char* option : {"--device", "--ini", "--baud", "--parity", "--data-bits",
                               "--stop-bits", "--table", "--barcode-field", "--quantity-field",
                               "--timeout", "--format", "--output", "--progress", "--transcript"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace pdt::cli
