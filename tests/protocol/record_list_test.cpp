/*
 * Tests RecordList: barcode and quantity pairs come back byte for byte, even with a NUL or 0xFF
 * inside, in the order they were appended, and both Clear and Take leave the list empty so that
 * later appends start afresh.
 */
#include "core/records/record_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pdt::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ResultListTest, KeepsPairsWholeAndInOrder) {
    RecordList list;
    list.Append("A=1", "5");
    // The explicit length of 2 keeps the NUL byte, which a plain C string would stop before.
    list.Append(std::string_view("\0\xFF", 2), "");
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_THAT(list.Snapshot(),
                ElementsAre(Record{"A=1", "5"}, Record{std::string("\0\xFF", 2), ""}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_THAT(list.Snapshot(), IsEmpty());
}

// Take hands the records themselves over: the list is empty afterwards and
// fills afresh.
TEST(ResultListTest, TakeMovesTheRecordsOut) {
    RecordList list;
    list.Append("A=1", "5");
    list.Append(std::string_view("\0\xFF", 2), "");
    EXPECT_THAT(list.Take(),
                ElementsAre(Record{"A=1", "5"}, Record{std::string("\0\xFF", 2), ""}));
    EXPECT_EQ(list.Count(), 0u);
    // A second Take returns nothing, so the first one left no records behind in the list.
    EXPECT_THAT(list.Take(), IsEmpty());
    list.Append("C3", "1");
    EXPECT_THAT(list.Snapshot(), ElementsAre(Record{"C3", "1"}));
}

}  // namespace
}  // namespace pdt::testing
