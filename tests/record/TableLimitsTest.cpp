// Full string, named-reference and point tables: no id wraps, nothing is written with an id the
// file does not describe, and the command that would need a new entry is not recorded.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"

namespace yq::rectest {
namespace {

constexpr size_t kTableIds = 65535;

template <class Entries>
void ExpectIdsOneToFull(const Entries& entries) {
    std::set<uint16_t> ids;
    for (const auto& entry : entries)
        ids.insert(entry.first);
    EXPECT_EQ(entries.size(), kTableIds);
    EXPECT_EQ(ids.size(), kTableIds);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(RecorderTest, FullStringTableDropsCommandsWithNewTexts) {
    K2DREC* rec = Recorder();
    replay->StartRecord("strings", 0);
    char text[16];
    for (size_t i = 0; i < kTableIds; ++i) {
        std::snprintf(text, sizeof text, "t%u", static_cast<unsigned>(i));
        replay->RecordCommand(static_cast<int>(i / 1000), 23, "", text);
    }
    ASSERT_EQ(rec->strings.Count(), static_cast<int>(kTableIds));
    const size_t kept = rec->kept1List.size();
    const HostItem newName = HostItem(3).Noise().Name("a new name");
    const HostItem oldName = HostItem(3).Noise().Name("t7");
    const int t = 900;
    replay->RecordCommand(t, 23, "", "one more");                         // dropped
    replay->RecordCommand(t, 23, "", "t0");                               // id 1
    replay->RecordCommand(t, 23, "", static_cast<const char*>(nullptr));  // no text: id 0
    replay->RecordCommand(t, 1, "p", "not kept either");                  // dropped and not kept
    replay->RecordCommand(t, 12, "nup", 1, 3, newName.Get().data());      // refused
    replay->RecordCommand(t, 12, "nup", 1, 3, oldName.Get().data());
    replay->RecordCommand(t, 14, "p", "t12345");
    EXPECT_EQ(rec->kept1List.size(), kept);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    ExpectIdsOneToFull(image.strings.entries);
    EXPECT_EQ(image.StringId("one more"), 0);
    // 65,535 distinct type-23 commands fill a bank and start the next.
    ASSERT_EQ(image.bankCount, 2);
    const std::vector<Bytes> blocks = image.banks[1].GroupBlocks(t);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], ByteBuilder().U16(1).Block());
    EXPECT_EQ(blocks[1], ByteBuilder().U16(0).Block());
    EXPECT_EQ(blocks[2][2], 1);  // the list with a known name: one item of kind 3
    EXPECT_EQ(blocks[2][3], 3);
    EXPECT_EQ(blocks[3], ByteBuilder().U8(0).U16(6).Zeros(20).U16(12346).Block());
}

TEST_F(RecorderTest, FullNamedRefTableRefusesListsWithNewReferences) {
    K2DREC* rec = Recorder();
    replay->StartRecord("refs", 0);
    // 257 lists of 255 items with distinct reference values: exactly 65,535 references.
    int32_t value = 0;
    for (int list = 0; list < 257; ++list) {
        std::vector<HostItem> items;
        for (int i = 0; i < 255; ++i)
            items.push_back(HostItem(3).Noise().Ref(value++, 0, 0, 0).Name("n"));
        const Bytes bytes = Concat(items);
        replay->RecordCommand(list, 12, "nup", 255, 3, bytes.data());
    }
    ASSERT_EQ(rec->namedRefs.Count(), static_cast<int>(kTableIds));
    const HostItem fresh = HostItem(3).Noise().Ref(value, 0, 0, 0).Name("n");
    const HostItem known = HostItem(3).Noise().Ref(17, 0, 0, 0).Name("n");
    replay->RecordCommand(600, 12, "nup", 1, 3, fresh.Get().data());  // refused
    replay->RecordCommand(600, 12, "nup", 1, 3, known.Get().data());
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    ExpectIdsOneToFull(image.namedRefs.entries);
    const BankSection& bank = image.banks.at(0);
    EXPECT_EQ(bank.commands.size(), 258u);
    const std::vector<Bytes> blocks = bank.GroupBlocks(600);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][10] | (blocks[0][11] << 8), 18);  // value 17 got id 18
}

TEST_F(RecorderTest, FullPointTableRefusesListsWithNewPoints) {
    K2DREC* rec = Recorder();
    replay->StartRecord("points", 0);
    // Item k interns point 2k (its point 2) and point 2k + 1 (its point 1); the last item
    // reuses point 0 as point 1, so the table ends exactly full.
    const int items = 32768;
    int recorded = 0;
    for (int first = 0; first < items; first += 255) {
        std::vector<HostItem> list;
        for (int k = first; k < items && k < first + 255; ++k) {
            const int p1 = k == items - 1 ? 0 : 2 * k + 1;
            list.push_back(HostItem(3).Noise().Point(2, 2 * k, 0, 0).Point(1, p1, 0, 0).Name("p"));
        }
        const Bytes bytes = Concat(list);
        replay->RecordCommand(recorded++, 12, "nup", static_cast<int>(list.size()), 3,
                              bytes.data());
    }
    ASSERT_EQ(rec->curPoints->Count(), static_cast<int>(kTableIds));
    const HostItem fresh = HostItem(3).Noise().Point(2, 5, 0, 0).Point(1, 70000, 0, 0).Name("p");
    const HostItem known = HostItem(3).Noise().Point(2, 5, 0, 0).Point(1, 4, 0, 0).Name("p");
    replay->RecordCommand(600, 12, "nup", 1, 3, fresh.Get().data());  // refused
    replay->RecordCommand(600, 12, "nup", 1, 3, known.Get().data());
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    ASSERT_EQ(image.points.size(), 1u);
    ExpectIdsOneToFull(image.points[0].entries);
    const BankSection& bank = image.banks.at(0);
    EXPECT_EQ(bank.commands.size(), static_cast<size_t>(recorded + 1));
    const std::vector<Bytes> blocks = bank.GroupBlocks(600);
    ASSERT_EQ(blocks.size(), 1u);
    // Point (5,0,0) was interned 6th, (4,0,0) 5th.
    EXPECT_EQ(blocks[0][6] | (blocks[0][7] << 8), 5);
    EXPECT_EQ(blocks[0][8] | (blocks[0][9] << 8), 6);
}

}  // namespace
}  // namespace yq::rectest
