#include "core/records/record_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace pdt::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ResultListTest, KeepsPairsWholeAndInOrder) {
    RecordList list;
    list.Append("A=1", "5");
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
    EXPECT_THAT(list.Take(), IsEmpty());
    list.Append("C3", "1");
    EXPECT_THAT(list.Snapshot(), ElementsAre(Record{"C3", "1"}));
}

// The event thread appends while the UI thread clears and reads. After the
// reader's last Clear the writer appends a known tail: what the list holds at
// the end is the run of appends since that Clear, ending in the tail.
TEST(ResultListTest, AppendClearAndSnapshotFromTwoThreads) {
    RecordList list;
    constexpr int kRecords = 2000;
    std::promise<void> lastClear;
    std::thread writer([&, cleared = lastClear.get_future()] {
        for (int i = 0; i < kRecords; ++i) list.Append(std::to_string(i), "1");
        cleared.wait();
        list.Append("tail", "2");
        list.Append("end", "3");
    });
    for (int i = 0; i < 50; ++i) {
        const auto snapshot = list.Snapshot();
        // Whatever survives a clear is a run of consecutive appends.
        for (size_t k = 1; k < snapshot.size(); ++k)
            ASSERT_EQ(std::stoi(snapshot[k].barcode), std::stoi(snapshot[k - 1].barcode) + 1);
        if (i % 10 == 0) list.Clear();
    }
    list.Clear();
    lastClear.set_value();
    writer.join();

    auto rest = list.Snapshot();
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[rest.size() - 2], (Record{"tail", "2"}));
    EXPECT_EQ(rest.back(), (Record{"end", "3"}));
    rest.resize(rest.size() - 2);
    // Appends that came after the last Clear: consecutive, up to the writer's last.
    for (size_t k = 0; k < rest.size(); ++k) {
        EXPECT_EQ(rest[k].barcode, std::to_string(kRecords - rest.size() + k)) << k;
    }
}

}  // namespace
}  // namespace pdt::testing
