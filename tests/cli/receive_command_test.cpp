// Whole runs of `pdt receive` (and `pdt demo`): against the terminal
// simulator on a pty, and against a terminal scripted by the test on a pty of
// its own, for what the simulator does not do (silence, Ctrl-C).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "sim_records.h"
#include "support/child_process.h"
#include "support/scripted_pty.h"
#include "terminal_simulator.h"
#include "tool_test.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitPortFailed = 3,
              kExitIncomplete = 4, kExitBadQuantity = 5, kExitNoSuchTable = 6,
              kExitInterrupted = 130;

class ReceiveCommand : public ToolTest {
  protected:
    int Receive(std::vector<std::string> args, std::string* out = nullptr,
                std::string* err = nullptr) {
        args.insert(args.begin(), "receive");
        ChildProcess tool(PDT_TOOL_PATH, args, dir_, "receive");
        int code = tool.Wait();
        if (out) *out = tool.Out();
        if (err) *err = tool.Err();
        return code;
    }

    // The simulator's generated records: barcode in field 1, quantity in field 3.
    static std::string ExpectedCsv(size_t count) {
        std::string csv = "barcode,quantity\r\n";
        for (const auto& record : sim::GenerateRecords(count)) {
            csv += record[0] + "," + record[2] + "\r\n";
        }
        return csv;
    }
};

TEST_F(ReceiveCommand, CsvFromTheSimulatorWithTheExchangesProgressLines) {
    auto simulator = StartSimulator({"--records", "4"});
    std::string out, err;
    EXPECT_EQ(Receive({"--device", Tty(), "--quantity-field", "3"}, &out, &err), kExitOk) << err;
    EXPECT_EQ(out, ExpectedCsv(4));  // a pipe: CSV by default
    EXPECT_THAT(err, HasSubstr("Файл: DATA.TXT\n"));
    EXPECT_THAT(err, HasSubstr("Записей: 4\n"));
    EXPECT_THAT(err, HasSubstr("Запись: 4600000000015; 1\n"));
    EXPECT_EQ(simulator->Wait(), 0);  // it saw the closing ESC
}

TEST_F(ReceiveCommand, JsonAndTableFormats) {
    const auto records = sim::GenerateRecords(2);
    const struct {
        std::string format;
        ::testing::Matcher<std::string> out;
    } cases[] = {
        // Quantities are numbers, as PDT.dll hands them to the host.
        {"json", ::testing::Eq("[\n  {\"barcode\": \"" + records[0][0] +
                               "\", \"quantity\": " + records[0][2] + "},\n  {\"barcode\": \"" +
                               records[1][0] + "\", \"quantity\": " + records[1][2] + "}\n]\n")},
        {"table", ::testing::AllOf(HasSubstr("#  Barcode        Quantity\n"),
                                   HasSubstr("1  " + records[0][0]))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto simulator = StartSimulator({"--records", "2"});
        std::string out;
        ASSERT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--format", c.format}, &out),
                  kExitOk);
        EXPECT_THAT(out, c.out);
        simulator->Wait();
    }
}

// The simulator's field 2 is a product name: with the default --quantity-field
// every quantity is wrong. The records are written all the same, and the run
// ends with its own code naming the first record; --raw-quantity takes them.
TEST_F(ReceiveCommand, QuantityThatIsNotANumberEndsWithItsOwnCode) {
    auto records = sim::GenerateRecords(2);
    {
        auto simulator = StartSimulator({"--records", "2"});
        std::string out, err;
        EXPECT_EQ(Receive({"--device", Tty(), "--progress", "none"}, &out, &err), kExitBadQuantity);
        EXPECT_EQ(out, "barcode,quantity\r\n" + records[0][0] + "," + records[0][1] + "\r\n" +
                           records[1][0] + "," + records[1][1] + "\r\n");
        EXPECT_THAT(err, HasSubstr("record 1 (barcode \"" + records[0][0] + "\"): the quantity \"" +
                                   records[0][1] + "\" (bytes: 4d 69 6c 6b"));
        EXPECT_THAT(err, HasSubstr("is --quantity-field (2) right? the record has 3 fields"));
        EXPECT_THAT(err, HasSubstr("2 records in all"));
        EXPECT_THAT(err, HasSubstr("field 3 holds whole numbers: try --quantity-field 3"));
        simulator->Wait();
    }
    {
        auto simulator = StartSimulator({"--records", "1"});
        std::string out, err;
        EXPECT_EQ(Receive({"--device", Tty(), "--raw-quantity", "--format", "json"}, &out, &err),
                  kExitOk)
            << err;
        EXPECT_EQ(out, "[\n  {\"barcode\": \"" + records[0][0] + "\", \"quantity\": \"" +
                           records[0][1] + "\"}\n]\n");
        simulator->Wait();
    }
}

// A table without records, or one the terminal does not have, ends the
// reading as soon as the header tells so, not at the time-out.
TEST_F(ReceiveCommand, EmptyAndAbsentTablesEndAtOnce) {
    {
        auto simulator = StartSimulator({"--records", "0"});
        std::string out, err;
        EXPECT_EQ(Receive({"--device", Tty(), "--progress", "none"}, &out, &err), kExitOk) << err;
        EXPECT_EQ(out, "barcode,quantity\r\n");
        EXPECT_THAT(err, HasSubstr("table 0 is empty"));
        simulator->Wait();
    }
    const struct {
        std::vector<std::string> simulator;
        std::string table;
        std::string message;
    } absent[] = {
        {{"--records", "2"},
         "3",
         "the terminal has no table 3 (--table, c_FormNum in Driver_.ini); "
         "it has table 0"},
        {{"--records", "2", "--table", "1", "--absent-table"},
         "1",
         "no table 1 (--table, c_FormNum in Driver_.ini); it reports no tables at all"},
    };
    for (const auto& c : absent) {
        auto simulator = StartSimulator(c.simulator);
        std::string out, err;
        EXPECT_EQ(Receive({"--device", Tty(), "--table", c.table}, &out, &err), kExitNoSuchTable)
            << err;
        EXPECT_THAT(err, HasSubstr(c.message));
        EXPECT_THAT(err, Not(HasSubstr("out of turn")));
        EXPECT_EQ(out, "");
        simulator->Wait();
    }
}

// Bytes that a terminal would obey (ESC sequences, C1 controls) are shown
// escaped in the table and the progress lines; --raw-csv keeps them exact.
TEST_F(ReceiveCommand, ControlBytesAreEscapedInTheTableAndTheProgressLines) {
    fs::path csv = dir_ / "records.csv";
    std::ofstream(csv, std::ios::binary) << "46\x1b[31m00;x;5\n\xc2\x9b"
                                            "2J;y;7\n"
                                         << "\x9b"
                                            "1\xff;z;9\n";
    const struct {
        std::string format;
        std::vector<std::string> in;     // in the records printed
        std::vector<std::string> notIn;  // raw control bytes that must not be there
        std::vector<std::string> extra;  // options
    } cases[] = {
        // The text that is not UTF-8 is cp1251 (the default encoding): 9Bh
        // is "›" there, no control.
        {"table",
         {"46\\x1B[31m00", "\\xC2\\x9B2J", "›1я"},
         {"\x1b", "\xc2\x9b",
          "\x9b"
          "1"},
         {}},
        {"csv", {"46\x1b[31m00,5\r\n", "\xc2\x9b" "2J,7\r\n", "›1я,9\r\n"}, {"\\x"}, {}},
        {"csv",
         {"46\x1b[31m00,5\r\n",
          "\xc2\x9b"
          "2J,7\r\n",
          "\x9b"
          "1\xff,9\r\n"},
         {"\\x"},
         {"--raw-csv"}},  // the bytes exact
    };
    for (const auto& c : cases) {
        auto simulator = StartSimulator({"--csv", csv.string()});
        std::string out, err;
        std::vector<std::string> args = {"--device", Tty(), "--quantity-field", "3", "--format",
                                         c.format, "--progress", "lines"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(Receive(args, &out, &err),
                  kExitOk)
            << err;
        for (const auto& text : c.in) EXPECT_THAT(out, HasSubstr(text)) << c.format;
        for (const auto& text : c.notIn) EXPECT_THAT(out, Not(HasSubstr(text))) << c.format;
        EXPECT_THAT(err, HasSubstr("Запись: 46\\x1B[31m00; 5\n"));
        EXPECT_THAT(err, HasSubstr("Запись: \\xC2\\x9B2J; 7\n"));
        EXPECT_THAT(err, HasSubstr("Запись: \\x9B1\xff; 9\n"));
        EXPECT_THAT(err, Not(HasSubstr("\x1b")));
        simulator->Wait();
    }
}

// Barcodes in the terminal's code page come out as UTF-8 in CSV; JSON keeps
// the bytes and adds the text.
TEST_F(ReceiveCommand, EncodingConvertsTheTextsToUtf8) {
    const struct {
        std::string encoding;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"cp1251", "\xcc\xee\xeb\xee\xea\xee", "Молоко"},
        {"cp866", "\x8c\xae\xab\xae\xaa\xae", "Молоко"},
        {"latin1", "Caf\xe9", "Café"},
        {"utf-8", "Молоко\xff", "Молоко\\xFF"},  // no character: visible, reversible
    };
    for (const auto& c : cases) {
        fs::path csv = dir_ / "records.csv";
        std::ofstream(csv, std::ios::binary) << c.bytes << ";x;5\n";
        std::string jsonText;  // JSON doubles the backslash
        for (char ch : c.text) jsonText += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        const struct {
            std::string format;
            ::testing::Matcher<std::string> out;
        } formats[] = {
            {"csv", ::testing::Eq("barcode,quantity\r\n" + c.text + ",5\r\n")},
            {"json", HasSubstr("\"barcode_text\": \"" + jsonText + "\", \"quantity\": 5}")},
        };
        for (const auto& f : formats) {
            SCOPED_TRACE(c.encoding + " " + f.format);
            auto simulator = StartSimulator({"--csv", csv.string()});
            std::string out;
            EXPECT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--encoding", c.encoding,
                               "--format", f.format},
                              &out),
                      kExitOk);
            EXPECT_THAT(out, f.out);
            simulator->Wait();
        }
    }
    std::string err;
    EXPECT_EQ(Receive({"--device", Tty(), "--encoding", "koi8"}, nullptr, &err), kExitUsage);
    EXPECT_THAT(err, HasSubstr("use auto, cp1251, cp866, latin1 or utf-8"));
}

// A terminal put into its cradle after the command was started: --wait
// repeats the opening ENQ until it answers.
TEST_F(ReceiveCommand, WaitRepeatsTheOpeningUntilATerminalAnswers) {
    {
        auto simulator = StartSimulator({"--records", "2", "--ignore-enqs", "2"});
        std::string out, err;
        EXPECT_EQ(Receive({Tty(), "--wait", "--quantity-field", "3"}, &out, &err), kExitOk) << err;
        EXPECT_EQ(out, ExpectedCsv(2));
        simulator->Wait();
    }
    auto simulator = StartSimulator({"--records", "2", "--ignore-enqs", "1000"});
    std::string out, err;
    EXPECT_EQ(Receive({Tty(), "--wait", "--timeout", "2"}, &out, &err), kExitIncomplete);
    EXPECT_THAT(err, HasSubstr("no terminal answered within 2 s"));
    EXPECT_EQ(out, "");
}

// A terminal docked twice: two downloads, two files, a status line each;
// Ctrl-C between downloads ends with 0.
TEST_F(ReceiveCommand, WatchDownloadsEachDocking) {
    auto simulator = StartSimulator({"--records", "2", "--repeat", "--ignore-enqs", "3"});
    ChildProcess watch(
        PDT_TOOL_PATH,
        {"watch", Tty(), "-o", (dir_ / "stock-%H%M%S.csv").string(), "--quantity-field", "3"}, dir_,
        "watch");
    EXPECT_THAT(watch.ReadOutLine(), HasSubstr("waiting for a terminal on " + Tty()));
    std::vector<std::string> files;
    for (int docking = 0; docking < 2; ++docking) {
        const std::string line = watch.ReadOutLine(std::chrono::seconds(20));
        EXPECT_THAT(line, HasSubstr("  2 records -> " + (dir_ / "stock-").string()));
        files.push_back(line.substr(line.find(" -> ") + 4));
    }
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(), kExitOk) << watch.Err();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    for (const auto& file : files) EXPECT_EQ(ReadFile(file), ExpectedCsv(2)) << file;
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

// Lines of the simulator's transcript that hold `text`.
size_t CountLines(const fs::path& transcript, const std::string& text) {
    std::istringstream lines(ReadFile(transcript));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

// A terminal left in its cradle answers every ENQ (the simulator paced at
// 9600 baud). Watch downloads it once, then asks about once a second whether
// it is still there, at little cost; once it has left (no answer) and come
// back, the next download follows. Its transcript is written.
TEST_F(ReceiveCommand, WatchDownloadsADockedTerminalOncePerDocking) {
    const fs::path terminalLog = dir_ / "terminal.txt";
    const fs::path transcript = dir_ / "watch.txt";
    auto simulator = StartSimulator({"--records", "3", "--repeat", "--baud", "9600",
                                     "--transcript", terminalLog.string()});
    ChildProcess watch(PDT_TOOL_PATH,
                       {"watch", Tty(), "-o", (dir_ / "stock-%H%M%S.csv").string(),
                        "--quantity-field", "3", "--transcript", transcript.string()},
                       dir_, "watch");
    EXPECT_THAT(watch.ReadOutLine(), HasSubstr("waiting for a terminal on " + Tty()));
    EXPECT_THAT(watch.ReadOutLine(std::chrono::seconds(20)), HasSubstr("  3 records -> "));

    // Docked: a measured while (not a wait for an event) of probes only.
    constexpr double kWindow = 6.0;
    const size_t enqsBefore = CountLines(terminalLog, "PC>T 05");
    const double cpuBefore = watch.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    const size_t probes = CountLines(terminalLog, "PC>T 05") - enqsBefore;
    const double cpu = watch.CpuSeconds() - cpuBefore;
    std::printf("docked for %.0f s: %zu probes, %.3f s of CPU (%.1f %%)\n", kWindow, probes, cpu,
                100 * cpu / kWindow);
    EXPECT_GE(probes, 3u);
    EXPECT_LE(probes, 8u);              // one a second
    EXPECT_LT(cpu, 0.1 * kWindow);      // it used to spin: 80 % of a core
    EXPECT_EQ(watch.Out().find("records ->", watch.Out().find("records ->") + 1),
              std::string::npos);  // never downloaded twice

    simulator->Signal(SIGUSR1);  // out of the cradle
    // Three probes unanswered (an ENQ and an ESC each), then the waiting ENQ.
    ASSERT_TRUE(WaitFor([&] { return CountLines(terminalLog, "-- out of the cradle") >= 7; },
                        std::chrono::seconds(20)));
    simulator->Signal(SIGUSR1);  // back
    EXPECT_THAT(watch.ReadOutLine(std::chrono::seconds(20)), HasSubstr("  3 records -> "));
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(), kExitOk) << watch.Err();
    EXPECT_THAT(watch.Err(), Not(HasSubstr("Buffer too small")));
    EXPECT_THAT(ReadFile(transcript), HasSubstr(" PC>  05\n"));
    EXPECT_THAT(ReadFile(transcript), HasSubstr("# ended: complete"));
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

// Ctrl-C in the middle of a frame, the rest of which is still on its way
// (the simulator paced at 1200 baud finishes the frame it is sending): the
// next read, at once, succeeds at its first try.
TEST_F(ReceiveCommand, ReadRightAfterAnInterruptedOneSucceeds) {
    auto simulator = StartSimulator({"--records", "20", "--repeat", "--baud", "1200"});
    for (int attempt = 0; attempt < 2; ++attempt) {
        ChildProcess first(PDT_TOOL_PATH,
                           {"receive", Tty(), "--quantity-field", "3", "--progress", "lines"},
                           dir_, "first");
        ASSERT_TRUE(WaitFor([&] { return first.Err().find("Запись: ") != std::string::npos; },
                            std::chrono::seconds(20)));
        first.Signal(SIGINT);
        EXPECT_EQ(first.Wait(), kExitInterrupted);
    }
    std::string out, err;
    EXPECT_EQ(Receive({Tty(), "--quantity-field", "3", "--progress", "none"}, &out, &err), kExitOk)
        << err;
    EXPECT_EQ(out, ExpectedCsv(20));
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

TEST_F(ReceiveCommand, OutputFileAndTranscript) {
    auto simulator = StartSimulator({"--records", "3"});
    fs::path output = dir_ / "records.csv";
    fs::path transcript = dir_ / "transcript.txt";
    std::string out;
    ASSERT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", output.string(),
                       "--transcript", transcript.string(), "--progress", "none"},
                      &out),
              kExitOk);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadFile(output), ExpectedCsv(3));
    std::string dump = ReadFile(transcript);
    EXPECT_THAT(dump, HasSubstr(" PC>  05\n"));  // the opening ENQ
    EXPECT_THAT(dump, HasSubstr(" <T   06\n"));
    EXPECT_THAT(dump, HasSubstr("# ended: complete"));
    simulator->Wait();
    // Nothing else was left in the directory (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names,
                ::testing::UnorderedElementsAre("records.csv", "transcript.txt", "simulator.out",
                                                "simulator.err", "receive.out", "receive.err"));
}

TEST_F(ReceiveCommand, IniFileIsReadAndOptionsWin) {
    fs::path ini = dir_ / "Driver_.ini";
    std::ofstream(ini) << "[PDT]\r\niComNum=4\r\nc_CountFldNum=3\r\nc_TimeOut=5\r\n";
    {
        auto simulator = StartSimulator({"--records", "2"});
        std::string out;
        ASSERT_EQ(Receive({"--device", Tty(), "--ini", ini.string()}, &out), kExitOk);
        EXPECT_EQ(out, ExpectedCsv(2));  // quantities from field 3, as the file says
        simulator->Wait();
    }
    {
        auto simulator = StartSimulator({"--records", "1"});
        std::string out;
        ASSERT_EQ(Receive({"--quantity-field", "2", "--device", Tty(), "--ini", ini.string(),
                           "--raw-quantity"},
                          &out),
                  kExitOk);
        auto record = sim::GenerateRecords(1)[0];
        EXPECT_EQ(out, "barcode,quantity\r\n" + record[0] + "," + record[1] + "\r\n");
        simulator->Wait();
    }
}

// A comment after a value is part of it, for Windows as for the driver: the
// value is ignored, and said so with the value kept.
TEST_F(ReceiveCommand, IniValueWithACommentIsNamedInAWarning) {
    fs::path ini = dir_ / "Driver_.ini";
    std::ofstream(ini) << "[PDT]\r\niBaud=19200 ; speed\r\nc_CountFldNum=3\r\nc_TimeOut=x\r\n";
    auto simulator = StartSimulator({"--records", "1"});
    std::string out, err;
    ASSERT_EQ(Receive({"--device", Tty(), "--ini", ini.string()}, &out, &err), kExitOk) << err;
    EXPECT_EQ(out, ExpectedCsv(1));
    EXPECT_THAT(err, HasSubstr("warning: iBaud='19200 ; speed' in " + ini.string() +
                               " is not an integer; using 9600 (a comment must stand on a line "
                               "of its own)"));
    EXPECT_THAT(err, HasSubstr("warning: c_TimeOut='x' in " + ini.string() +
                               " is not an integer; using 60\n"));
    simulator->Wait();
}

// Only a regular file of a settings file's size is read; anything else is a
// usage error naming it, before any port is opened.
TEST_F(ReceiveCommand, IniThatIsNoSettingsFileIsRefused) {
    fs::path directory = dir_ / "dir.ini", fifo = dir_ / "fifo.ini", large = dir_ / "large.ini";
    fs::create_directory(directory);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(large) << "[PDT]\n";
    fs::resize_file(large, 2 << 20);
    const struct {
        fs::path ini;
        std::string message;
    } cases[] = {
        {directory, "is not a regular file but a directory"},
        {fifo, "is not a regular file"},
        {large, "is too large for a settings file"},
        {dir_ / "missing.ini", "cannot read"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(
            Receive({"--device", (dir_ / "none").string(), "--ini", c.ini.string()}, nullptr, &err),
            kExitUsage)
            << c.ini;
        EXPECT_THAT(err, HasSubstr("--ini: "));
        EXPECT_THAT(err, HasSubstr("\"" + c.ini.string() + "\""));
        EXPECT_THAT(err, HasSubstr(c.message));
    }
}

// The settings file is opened and read once for all its keys (not once per
// key, as the Windows profile calls would): counted with inotify.
TEST_F(ReceiveCommand, SettingsFileIsOpenedOnce) {
    fs::path ini = dir_ / "Driver_.ini";
    std::ofstream(ini) << "[PDT]\niBaud=19200\niParity=2\nc_FormNum=1\nc_TimeOut=5\n";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes watched too: inotify merges an event into an identical one just before it.
    ASSERT_GE(inotify_add_watch(watch, ini.c_str(), IN_OPEN | IN_CLOSE), 0);
    EXPECT_EQ(Receive({"--device", (dir_ / "none").string(), "--ini", ini.string()}),
              kExitPortFailed);
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
}

TEST_F(ReceiveCommand, MissingDeviceIsAPortFailureWithTheSystemsReason) {
    std::string out, err;
    fs::path missing = dir_ / "ttyUSB9";
    EXPECT_EQ(Receive({"--device", missing.string()}, &out, &err), kExitPortFailed);
    // The path once, then the system's reason.
    EXPECT_THAT(err, HasSubstr("Can't open " + missing.string() + ": No such file or directory"));
    EXPECT_THAT(err, HasSubstr("no such device: see pdt ports"));  // what to do about it
    EXPECT_EQ(out, "");
    // A regular file is no serial device.
    const fs::path plain = dir_ / "plain.txt";
    std::ofstream(plain) << "x";
    EXPECT_EQ(Receive({"--device", plain.string()}, &out, &err), kExitPortFailed);
    EXPECT_THAT(err, HasSubstr("not a serial device: see pdt ports"));
}

// The habits of other serial tools: the device as the argument, short
// options, the parity as its iParity code, -q for no progress.
TEST_F(ReceiveCommand, PositionalDeviceShortOptionsAndQuiet) {
    auto records = sim::GenerateRecords(1);
    const std::vector<std::string> cases[] = {
        {Tty(), "-q", "-f", "json", "-t", "30", "-p", "0", "-b", "9600"},
        {"-q", "-d", Tty(), "-f", "json", "--parity=0", Tty()},
    };
    for (const auto& args : cases) {
        auto simulator = StartSimulator({"--records", "1"});
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--quantity-field", "3"});
        std::string out, err;
        EXPECT_EQ(Receive(all, &out, &err), kExitOk) << err;
        EXPECT_EQ(out, "[\n  {\"barcode\": \"" + records[0][0] +
                           "\", \"quantity\": " + records[0][2] + "}\n]\n");
        EXPECT_EQ(err, "");  // -q: no progress
        simulator->Wait();
    }
    std::string err;
    EXPECT_EQ(Receive({"/dev/a", "-d", "/dev/b"}, nullptr, &err), kExitUsage);
    EXPECT_THAT(err, HasSubstr("the device is given twice"));
    EXPECT_EQ(Receive({"-d", "/dev/a", "-p", "5"}, nullptr, &err), kExitUsage);
    EXPECT_THAT(err, HasSubstr("codes 0 to 4 of iParity"));
}

TEST_F(ReceiveCommand, HelpForACommand) {
    ChildProcess help(PDT_TOOL_PATH, {"help", "receive"}, dir_, "help");
    ChildProcess option(PDT_TOOL_PATH, {"receive", "--help"}, dir_, "option");
    EXPECT_EQ(help.Wait(), kExitOk);
    EXPECT_EQ(option.Wait(), kExitOk);
    EXPECT_THAT(help.Out(), HasSubstr("usage: pdt receive"));
    EXPECT_EQ(help.Out(), option.Out());
}

// In a pipe the record lines come at most one a second, and the last one at
// the end; --progress lines keeps every line.
TEST_F(ReceiveCommand, PipedProgressIsThinnedOut) {
    const size_t count = 200;
    auto lines = [](const std::string& err) {
        size_t n = 0;
        for (size_t at = err.find("Запись: "); at != std::string::npos;
             at = err.find("Запись: ", at + 1)) {
            ++n;
        }
        return n;
    };
    const auto last = sim::GenerateRecords(count).back();
    {
        auto simulator = StartSimulator({"--records", std::to_string(count)});
        std::string err;
        ASSERT_EQ(Receive({Tty(), "--quantity-field", "3"}, nullptr, &err), kExitOk) << err;
        EXPECT_LT(lines(err), count / 2);
        EXPECT_THAT(err, HasSubstr("Запись: " + last[0] + "; " + last[2] + "\n"));
        simulator->Wait();
    }
    auto simulator = StartSimulator({"--records", std::to_string(count)});
    std::string err;
    ASSERT_EQ(Receive({Tty(), "--quantity-field", "3", "--progress", "lines"}, nullptr, &err),
              kExitOk);
    EXPECT_EQ(lines(err), count);
    simulator->Wait();
}

TEST_F(ReceiveCommand, BadOptionsStopBeforeAnyPortIsOpened) {
    // The device does not exist: a usage error must come first, with code 2.
    const std::vector<std::string> cases[] = {
        {"--baud", "12345"}, {"--parity", "maybe"}, {"--data-bits", "9"}, {"--stop-bits", "3"},
        {"--table", "9"},    {"--timeout", "-5"},   {"--format", "xml"},  {"--frobnicate"},
    };
    for (const auto& bad : cases) {
        std::vector<std::string> args = {"--device", (dir_ / "none").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        std::string err;
        EXPECT_EQ(Receive(args, nullptr, &err), kExitUsage) << bad[0];
        EXPECT_THAT(err, HasSubstr(bad[0])) << err;
        EXPECT_THAT(err, Not(HasSubstr("Can't open"))) << err;
    }
    std::string err;
    EXPECT_EQ(Receive({}, nullptr, &err), kExitUsage);
    EXPECT_THAT(err, HasSubstr("--device is required"));
}

// A download that did not complete (the line drops after one whole record
// of three) keeps the records so far: in the file itself when there was none
// before, beside an earlier file, which they never replace.
// An incomplete download never takes the final name, whether or not a file
// of that name was there; a complete one says where its records went.
TEST_F(ReceiveCommand, PartialDownloadKeepsTheRecordsSoFar) {
    const struct {
        const char* name;
        std::optional<std::string> earlier;  // the file's content before the run
        const char* said;                    // what stderr says of the final name
    } cases[] = {
        {"no earlier file", std::nullopt, " is not written"},
        {"an earlier file", "old\n", " is left as it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir_ / "stock.csv";
        fs::remove(output);
        fs::remove(output.string() + ".partial");
        if (c.earlier) std::ofstream(output) << *c.earlier;
        // Frames: 0 the file name, then 3 per record; frame 5 is the second
        // record's second field, so one record is complete when the line drops.
        auto simulator = StartSimulator({"--records", "3", "--hangup-after", "5"});
        std::string err;
        EXPECT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", output.string()},
                          nullptr, &err),
                  kExitIncomplete);
        EXPECT_THAT(err, HasSubstr("received 1 of 3 records"));
        EXPECT_EQ(ReadFile(output.string() + ".partial"), ExpectedCsv(1));
        EXPECT_THAT(err, HasSubstr("the download did not complete: 1 record written to " +
                                   output.string() + ".partial; " + output.string() + c.said));
        if (c.earlier) {
            EXPECT_EQ(ReadFile(output), *c.earlier);
        } else {
            EXPECT_FALSE(fs::exists(output));
        }
        simulator->Wait();
    }
    auto simulator = StartSimulator({"--records", "3"});
    const fs::path output = dir_ / "whole.csv";
    std::string err;
    EXPECT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", output.string(),
                       "--progress", "none"},
                      nullptr, &err),
              kExitOk);
    EXPECT_THAT(err, HasSubstr("3 records written to " + output.string()));
    simulator->Wait();
}

TEST_F(ReceiveCommand, WrongAnswerEndsTheExchange) {
    auto simulator = StartSimulator({"--records", "2", "--wrong-handshake", "1"});
    std::string out, err;
    EXPECT_EQ(Receive({"--device", Tty()}, &out, &err), kExitIncomplete);
    EXPECT_THAT(err, HasSubstr("out of turn"));
    EXPECT_THAT(err, HasSubstr("received 0 records"));
    EXPECT_EQ(out, "");  // nothing received, nothing printed
    simulator->Wait();
}

// A terminal played by the test: the master side of a pty of its own.
class ScriptedTerminal : public ReceiveCommand {
  protected:
    ScriptedPty pty_;
};

TEST_F(ScriptedTerminal, SilentTerminalTimesOut) {
    ChildProcess tool(PDT_TOOL_PATH, {"receive", "--device", pty_.Path(), "--timeout", "1"}, dir_,
                      "receive");
    EXPECT_EQ(pty_.NextByte(), 0x05);  // ENQ, then nothing comes back
    EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), kExitIncomplete);
    // Never answered: what to check, not "stopped answering".
    EXPECT_THAT(tool.Err(), HasSubstr("no terminal answered in 1 s (--timeout): put the terminal "
                                      "in its cradle"));
    EXPECT_THAT(tool.Err(), HasSubstr("transfer mode"));
    EXPECT_THAT(tool.Err(), HasSubstr("pdt ports"));
}

// Ctrl-C (SIGINT) and SIGTERM alike put ESC on the line, which ends the
// terminal's session, and end with the code a shell gives a death by that
// signal.
TEST_F(ScriptedTerminal, SignalSendsEscAndExitsAsKilledByIt) {
    const struct {
        int signal;
        int exitCode;
    } cases[] = {{SIGINT, kExitInterrupted}, {SIGTERM, 128 + SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        ChildProcess tool(PDT_TOOL_PATH, {"receive", "--device", pty_.Path()}, dir_, "receive");
        ASSERT_EQ(pty_.NextByte(), 0x05);
        tool.Signal(c.signal);
        EXPECT_EQ(pty_.NextByte(), 0x1B);  // ESC
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), c.exitCode);
        EXPECT_THAT(tool.Err(), HasSubstr("interrupted"));
    }
}

// --timeout 0 waits without limit, for the terminal's answers as for a
// terminal to come (--wait): seconds of silence, more than twice the shortest
// time-out, pass with nothing sent but the repeated opening; only Ctrl-C ends it.
TEST_F(ScriptedTerminal, TimeoutZeroWaitsWithoutLimit) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool repeatsEnq;
    } cases[] = {
        {"a terminal that falls silent", {"--timeout", "0"}, false},
        {"--wait for a terminal", {"--wait", "--timeout", "0"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"receive", "--device", pty_.Path(), "--progress", "none"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ChildProcess tool(PDT_TOOL_PATH, args, dir_, "receive");
        ASSERT_EQ(pty_.NextByte(), 0x05);
        std::vector<int> sent;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        for (auto now = std::chrono::steady_clock::now(); now < end;
             now = std::chrono::steady_clock::now()) {
            const int byte = pty_.NextByte(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
            if (byte != -1) sent.push_back(byte);
        }
        if (c.repeatsEnq) {
            EXPECT_FALSE(sent.empty()) << "--wait repeats its ENQ every second";
            EXPECT_THAT(sent, ::testing::Each(0x05));
        } else {
            EXPECT_THAT(sent, ::testing::IsEmpty()) << "an ESC: the tool gave up";
        }
        ASSERT_TRUE(tool.Running()) << tool.Err();
        tool.Signal(SIGINT);
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), kExitInterrupted) << tool.Err();
        while (pty_.NextByte(std::chrono::milliseconds(50)) != -1) {
        }
    }
}

// The PC's replies pile up when the terminal's side stops taking bytes: with
// the pty's output stopped (TCOOFF), every ACK stays in the port's 4096-byte
// transmit ring. The script answers the handshake without reading and sends
// just enough frames to fill the ring, then nothing more; the ESC that ends
// the exchange then cannot be queued and StopExchange throws. The records
// must still be written, for a time-out as for Ctrl-C.
TEST_F(ScriptedTerminal, RecordsAreWrittenWhenTheClosingEscCannotBeQueued) {
    // After the opening ENQ the PC sends 15 handshake bytes ("U", "T", ENQ,
    // STX "RX" ETX, the header's ACK, ENQ, STX "CU0" ETX, ENQ), then one ACK per
    // frame: 15 + 1 + 2 * 2040 = 4096.
    constexpr size_t kRecords = 2040;
    sim::SimConfig config;
    config.announcedRecords = "03000";  // more than come: the exchange stays open
    for (size_t i = 1; i <= kRecords; ++i) {
        config.records.push_back({i == kRecords ? "LAST" : std::to_string(i), "1"});
    }
    std::string expected = "barcode,quantity\r\n";
    for (const auto& record : config.records) expected += record[0] + ",1\r\n";

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool interrupt;
        int exitCode;
    };
    const Case cases[] = {
        {"time-out", {"--timeout", "1"}, false, kExitIncomplete},
        {"Ctrl-C", {}, true, kExitInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path output = dir_ / "stock.csv";
        fs::remove(output.string() + ".partial");
        std::vector<std::string> args = {"receive", pty_.Path(), "--progress",
                                         "lines",   "--output",  output.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess tool(PDT_TOOL_PATH, args, dir_, "receive");
        ASSERT_EQ(pty_.NextByte(), 0x05);
        ASSERT_EQ(tcflow(pty_.Slave(), TCOOFF), 0);
        std::vector<uint8_t> script = {0x06, 0x07, 0x06, 0x06, 0x06, 0x02};
        const auto header = sim::BuildHeader(config);
        script.insert(script.end(), header.begin(), header.end());
        script.insert(script.end(), {0x06, 0x06});
        auto frame = [&script](std::string_view data) {
            const auto bytes = sim::Frame(data);
            script.insert(script.end(), bytes.begin(), bytes.end());
        };
        frame(config.fileName);
        for (const auto& record : config.records) {
            frame(record[0]);
            frame(record[1]);
        }
        ASSERT_EQ(write(pty_.Master(), script.data(), script.size()),
                  static_cast<ssize_t>(script.size()));
        if (c.interrupt) {
            ASSERT_TRUE(
                WaitFor([&] { return tool.Err().find("Запись: LAST;") != std::string::npos; },
                        std::chrono::seconds(10)));
            tool.Signal(SIGINT);
        }
        EXPECT_EQ(tool.Wait(std::chrono::seconds(20)), c.exitCode) << tool.Err();
        EXPECT_THAT(tool.Err(), HasSubstr("Buffer too small"));  // the ring's own complaint
        // Compared as a flag: a diff of 2,000 lines helps nobody. The
        // download did not complete: the records go to FILE.partial.
        EXPECT_TRUE(ReadFile(output.string() + ".partial") == expected)
            << "the file does not hold the " << kRecords << " records";
        EXPECT_FALSE(fs::exists(output));
        ASSERT_EQ(tcflow(pty_.Slave(), TCOON), 0);
        tcflush(pty_.Slave(), TCIOFLUSH);
        while (pty_.NextByte(std::chrono::milliseconds(50)) != -1) {
        }
    }
}

TEST_F(ReceiveCommand, DemoPrintsTheSimulatorsRecords) {
    ChildProcess demo(PDT_TOOL_PATH, {"demo", "--records", "3"}, dir_, "demo");
    EXPECT_EQ(demo.Wait(), kExitOk) << demo.Err();
    EXPECT_EQ(demo.Out(), ExpectedCsv(3));
}

TEST_F(ReceiveCommand, OutputToStandardOutputFifoLinkAndModeKept) {
    // "-" is standard output, not a file named "-".
    {
        auto simulator = StartSimulator({"--records", "1"});
        std::string out;
        ASSERT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", "-"}, &out),
                  kExitOk);
        EXPECT_EQ(out, ExpectedCsv(1));
        EXPECT_FALSE(fs::exists(dir_ / "-"));
        simulator->Wait();
    }
    // A FIFO is written into, not replaced by a file.
    {
        fs::path fifo = dir_ / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto simulator = StartSimulator({"--records", "2"});
        ASSERT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", fifo.string()}),
                  kExitOk);
        std::string text(4096, '\0');
        ssize_t n = read(reader, text.data(), text.size());
        close(reader);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(text, ExpectedCsv(2));
        EXPECT_TRUE(fs::is_fifo(fifo));
        simulator->Wait();
    }
    // A link's target is replaced, keeping its mode; the link stays a link.
    {
        fs::path target = dir_ / "stock.csv", link = dir_ / "link.csv";
        std::ofstream(target) << "old\n";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(target.filename(), link);
        auto simulator = StartSimulator({"--records", "2"});
        ASSERT_EQ(Receive({"--device", Tty(), "--quantity-field", "3", "--output", link.string()}),
                  kExitOk);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(target), ExpectedCsv(2));
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        simulator->Wait();
    }
}

// Ctrl-C once a record has come: the earlier file stays, the records so far
// go beside it.
TEST_F(ReceiveCommand, InterruptedDownloadLeavesTheOldFileAndWritesAPartialOne) {
    fs::path output = dir_ / "stock.csv";
    std::ofstream(output) << "old\n";
    auto simulator = StartSimulator({"--records", "3", "--silence-after", "5"});
    ChildProcess tool(PDT_TOOL_PATH,
                      {"receive", "--device", Tty(), "--quantity-field", "3", "--progress", "lines",
                       "--output", output.string()},
                      dir_, "receive");
    ASSERT_TRUE(WaitFor([&] { return tool.Err().find("Запись: ") != std::string::npos; },
                        std::chrono::seconds(10)));
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(), kExitInterrupted);
    EXPECT_EQ(ReadFile(output), "old\n");
    EXPECT_EQ(ReadFile(output.string() + ".partial"), ExpectedCsv(1));
    simulator->Wait();
}

// An output that cannot be written is known before the port is opened:
// nothing goes to the terminal.
TEST_F(ScriptedTerminal, OutputThatCannotBeWrittenStopsBeforeAnyByteIsSent) {
    fs::path output = dir_ / "no-such-dir" / "records.csv";
    ChildProcess tool(PDT_TOOL_PATH,
                      {"receive", "--device", pty_.Path(), "--output", output.string()}, dir_,
                      "receive");
    EXPECT_EQ(tool.Wait(), kExitUsage);
    EXPECT_THAT(tool.Err(), HasSubstr(output.string() + "\": the folder " +
                                      (dir_ / "no-such-dir").string() + " does not exist"));
    EXPECT_EQ(pty_.NextByte(std::chrono::milliseconds(0)),
              -1);  // it has exited: all it sent is here
}

}  // namespace
}  // namespace pdt::testing
