// The records of a reading turned into the host's result, without the
// platform: the quantity's conversion and the walk over the records. Runs
// natively, where every build sees it (the Variant array built from it is
// tested under Wine, tests/driver).
#include "core/records/result_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pdt::testing {
namespace {

TEST(ParseQuantity, AcceptsOnly32BitDecimalIntegers) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"5", 5},
        {"0", 0},
        {"00042", 42},
        {"-3", -3},
        {"+7", 7},
        {"  12", 12},  // numeric fields come padded on the left
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967296", std::nullopt},  // 2^32: no wrap to 0
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"x5", std::nullopt},
        {"5x", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"$1A", std::nullopt},
        {"0x1A", std::nullopt},
        {"=5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseQuantity(text), expected) << text;
}

// Records the builder's calls.
struct RecordingBuilder : ResultArrayBuilder {
    size_t size = 0;
    std::vector<std::pair<std::string, int32_t>> elements;

    void Begin(size_t count) override { size = count; }
    void Element(size_t index, std::string_view barcode, int32_t quantity) override {
        EXPECT_EQ(index, elements.size());
        elements.emplace_back(barcode, quantity);
    }
};

TEST(BuildResult, EachRecordInOrderWithItsOwnQuantity) {
    RecordingBuilder builder;
    BuildResult({{"A1", "5"}, {"a1", " 9"}, {"A=1", "-2147483648"}}, builder);
    EXPECT_EQ(builder.size, 3u);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"A1", 5}, {"a1", 9}, {"A=1", INT32_MIN}};
    EXPECT_EQ(builder.elements, expected);
}

TEST(BuildResult, FirstBadQuantityNamesItsRecordCountedFromOne) {
    RecordingBuilder builder;
    try {
        BuildResult({{"A1", "5"}, {"B2", "2147483648"}, {"C3", "x"}}, builder);
        FAIL() << "no exception";
    } catch (const BadQuantityError& error) {
        EXPECT_EQ(error.Position(), 2u);
        EXPECT_EQ(error.Quantity(), "2147483648");
    }
    EXPECT_EQ(builder.elements.size(), 1u);
}

}  // namespace
}  // namespace pdt::testing
