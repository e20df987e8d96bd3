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

// The event thread appends while the UI thread clears and reads. Once the
// writer's run is in, the reader clears a last time and the writer appends a
// known tail: that tail, and nothing else, is what the list holds at the end.
TEST(ResultListTest, AppendClearAndSnapshotFromTwoThreads) {
    RecordList list;
    constexpr int kRecords = 2000;
    std::promise<void> runDone, lastClear;
    std::thread writer([&, cleared = lastClear.get_future()] {
        for (int i = 0; i < kRecords; ++i) list.Append(std::to_string(i), "1");
        runDone.set_value();
        cleared.wait();
        list.Append("tail", "2");
        list.Append("end", "3");
    });
    for (int i = 0; i < 50; ++i) {
        const auto snapshot = list.Snapshot();
        // Whatever survives a clear is a run of consecutive appends.
        bool consecutive = true;
        for (size_t k = 1; k < snapshot.size(); ++k)
            consecutive &= std::stoi(snapshot[k].barcode) == std::stoi(snapshot[k - 1].barcode) + 1;
        EXPECT_TRUE(consecutive) << "snapshot " << i;
        if (i % 10 == 0) list.Clear();
    }
    runDone.get_future().wait();
    list.Clear();
    lastClear.set_value();
    writer.join();
    EXPECT_THAT(list.Snapshot(), ElementsAre(Record{"tail", "2"}, Record{"end", "3"}));
}

}  // namespace
}  // namespace pdt::testing
