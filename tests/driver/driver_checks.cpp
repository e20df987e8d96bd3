/*
 * Gtest-side helpers for the driver's Windows tests. A global environment waits until a window can
 * be created before any test runs. The other helpers build data paths, fail a test when a
 * reception plan was not carried out, turn each decoding problem into a test failure, and read a
 * CSV into the pairs a host should receive.
 */
#include "driver_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pdt::testing {

namespace {

// Wine makes the desktop for a new process in the background; a top-level
// window created before it is ready fails with "Invalid window handle". Wait
// for it once, before any test shows a dialog.
class DesktopReady : public ::testing::Environment {
  public:
    void SetUp() override {
        // Up to 100 tries, 50 ms apart (about 5 s). If none succeeds, SetUp returns anyway and the
        // tests run.
        for (int attempt = 0; attempt < 100; ++attempt) {
            HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         nullptr, nullptr);
            if (probe) {
                DestroyWindow(probe);
                return;
            }
            Sleep(50);
        }
    }
};
// Registering at namespace scope makes gtest run this before every test; gtest takes ownership of
// the object.
const auto* const kDesktopReady = ::testing::AddGlobalTestEnvironment(new DesktopReady);

}  // namespace

std::string TestDataPath(const std::string& name) {
    return std::string(PDT_TEST_DATA) + "/" + name;
}

void ReceiveChecked(const pdthost::PdtLibrary& library, std::vector<pdthost::Step> plan,
                    Outcome& out, int timeoutMillis) {
    Receive(library, std::move(plan), out, timeoutMillis);
    EXPECT_EQ(out.report.failure, "") << Describe(out.report);
}

std::vector<Pair> Decode(const VARIANT& value) {
    std::vector<std::string> problems;
    std::vector<Pair> pairs = ReadPairs(value, problems);
    // Each problem becomes its own non-fatal failure, and the pairs read so far are still
    // returned.
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    return pairs;
}

std::vector<Pair> ExpectedFromCsv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Pair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
        // An ANSI byte yields at most one UTF-16 unit, so this buffer is large enough, and the
        // resize trims it to the converted length.
        std::wstring barcode(fields[0].size() * 2 + 1, L'\0');
        const int length =
            MultiByteToWideChar(CP_ACP, 0, fields[0].data(), static_cast<int>(fields[0].size()),
                                barcode.data(), static_cast<int>(barcode.size()));
        barcode.resize(static_cast<size_t>(length));
        // Field 2 is skipped; std::stoi throws on a quantity that is not a number.
        pairs.emplace_back(barcode, std::stoi(fields[2]));
    }
    return pairs;
}

}  // namespace pdt::testing
