// The read and write sequences over a recording store, and the integer rules.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/settings/settings_file.h"
#include "settings_test_support.h"

namespace pdt::testing {
namespace {

// The table traces the accepted syntax: blanks and tabs around the number are trimmed (" \t 42 \t"
// gives 42), one leading sign and leading zeros are allowed, and both 32-bit bounds are inclusive
// while one past either bound fails. Anything else gives no value, including an inner blank, a
// second sign, hex or a decimal point.
TEST(ParseIniIntegerTest, AcceptsOnlyASignAndDigitsThatFit32Bits) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"0", 0},
        {"19200", 19200},
        {"-1", -1},
        {"+7", 7},
        {" \t 42 \t", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"1.5", std::nullopt},
        {"девять", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The input is printed in quotes, so a failure shows any blanks and tabs around it.
        EXPECT_EQ(ParseIniInteger(text), expected) << '"' << text << '"';
    }
}

// Answers reads from a map and records every call in order.
class RecordingStore : public IniStore {
  public:
    // The map is keyed by key alone; the section appears only in the recorded calls.
    std::map<std::string, std::string> values;  // key -> text, all in section PDT
    std::vector<std::string> calls;
    std::string failOn;  // a key whose read or write fails

    std::optional<std::string> ReadString(std::string_view section, std::string_view key) override {
        calls.push_back("read " + std::string(section) + "/" + std::string(key));
        // The call is recorded before the throw, so the refused key still shows in calls.
        if (key == failOn) throw SettingsFileError("read refused");
        const auto found = values.find(std::string(key));
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override {
        calls.push_back("write " + std::string(section) + "/" + std::string(key) + "=" +
                        std::string(value));
        // Throwing before the store keeps the refused key out of values.
        if (key == failOn) throw SettingsFileError("write refused");
        values[std::string(key)] = value;
    }
};

using testing::DistinctSettings;
using testing::ExpectSameSettings;

TEST(SettingsSequenceTest, ReadsTheNineKeysInOrderIntoTheCurrentValues) {
    RecordingStore store;
    // iBaud parses, "seven" does not, and " 12 " parses after trimming. The other six keys are
    // absent, so their fields keep what DistinctSettings set.
    store.values = {{"iBaud", "19200"}, {"iDataBit", "seven"}, {"c_FormNum", " 12 "}};
    DriverSettings settings = DistinctSettings();
    settings.baud = 300;
    settings.dataBits = 6;
    ReadSettingsFrom(store, settings);

    DriverSettings expected = DistinctSettings();
    expected.baud = 19200;
    expected.dataBits = 6;  // not an integer: kept
    expected.table = 12;
    ExpectSameSettings(settings, expected);
    // Every key is read, present or not, in the fixed order of the nine.
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"read PDT/iComNum", "read PDT/iBaud", "read PDT/iParity",
                                        "read PDT/iDataBit", "read PDT/iStopBit",
                                        "read PDT/c_CodeFldNum", "read PDT/c_CountFldNum",
                                        "read PDT/c_TimeOut", "read PDT/c_FormNum"}));
}

TEST(SettingsSequenceTest, FailedReadLeavesEarlierKeysUpdatedAndLaterOnesAsTheyWere) {
    RecordingStore store;
    // iDataBit is the fourth key, so only the three reads before it (port, baud, parity) land. The
    // fifth to ninth reads are never reached, and those fields stay at their defaults.
    for (const SettingKey& key : kSettingKeys) store.values[std::string(key.name)] = "77";
    store.failOn = "iDataBit";
    DriverSettings settings;
    EXPECT_THROW(ReadSettingsFrom(store, settings), SettingsFileError);
    DriverSettings expected;
    expected.portNumber = expected.baud = expected.parity = 77;
    ExpectSameSettings(settings, expected);
}

TEST(SettingsSequenceTest, WritesAllNineKeysInOrderAsDecimalText) {
    RecordingStore store;
    WriteSettingsTo(store, DistinctSettings());
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"write PDT/iComNum=3", "write PDT/iBaud=19200",
                                        "write PDT/iParity=4", "write PDT/iDataBit=7",
                                        "write PDT/iStopBit=2", "write PDT/c_CodeFldNum=-5",
                                        "write PDT/c_CountFldNum=2147483647",
                                        "write PDT/c_TimeOut=0", "write PDT/c_FormNum=12"}));
}

TEST(SettingsSequenceTest, RefusedWriteStopsTheSequenceAndRaises) {
    RecordingStore store;
    store.failOn = "iStopBit";
    EXPECT_THROW(WriteSettingsTo(store, DistinctSettings()), SettingsFileError);
    // iStopBit is the fifth write, so five calls are recorded and the last of them is refused.
    // Four values are stored, and keys six to nine are never attempted.
    EXPECT_EQ(store.calls.size(), 5u);
    EXPECT_EQ(store.values.size(), 4u);
}

}  // namespace
}  // namespace pdt::testing
