// The longest draw list of a bank, taken by the read observer entry by entry as the bank is read,
// is the one the walk over the finished table finds (the seek index keeps a last bank's buffer up
// to it): ids in any order, entries the table refuses, lists past the capacity and commands of
// other types; and where the walk's lookups cannot reach an id (a table with gaps in its ids),
// the observer says it cannot tell instead of answering otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "file/KYQRFile.h"
#include "model/KRepBlockArena.h"
#include "model/KRepBudget.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "play/KRepDispatch.h"
#include "play/KRepSeekIndex.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/ReplayFileBuilder.h"

namespace yq {
namespace {

struct Entry {
    uint16_t id;
    uint8_t type;
    uint8_t count;  // items of a list (kind 3, 172 bytes each); other types ignore it
};

// One bank of these entries (blocks whose size word is their size) and no frame groups, after
// empty tables.
std::vector<uint8_t> OneBank(const std::vector<Entry>& entries) {
    test::ByteBuilder file;
    file.Raw(test::OneBankAfterEmptyTables());
    file.I32(static_cast<int32_t>(entries.size()));
    for (const Entry& e : entries) {
        // A list's head: size word, count, kind, one more byte (type 12: two); then room for
        // one item, which is all the observer and the walk look at.
        const uint16_t size = e.type == 11 || e.type == 12 ? 28 : 14;
        file.U16(e.id).U8(e.type).U16(size).U16(size);
        file.U8(e.count).U8(3).Pattern(size - 4u, e.id);
    }
    file.I32(0);
    return file.Get();
}

struct Case {
    const char* what;
    std::vector<Entry> entries;
    int capacity;
    bool told;  // the observer can tell (else -1)
};

TEST(SeekLongestList, TakenWhileReadingIsWhatTheWalkFinds) {
    const int full = KRepDispatch::kDrawListBufferSize;
    const std::vector<Case> cases = {
        {"ids in order", {{1, 11, 4}, {2, 17, 0}, {3, 12, 9}, {4, 11, 2}}, full, true},
        {"ids in reverse order", {{4, 11, 2}, {3, 12, 9}, {2, 17, 0}, {1, 11, 4}}, full, true},
        {"ids shuffled", {{3, 12, 9}, {1, 11, 4}, {4, 11, 12}, {2, 17, 0}}, full, true},
        // The second entry under id 2 is refused: its longer list is in no table.
        {"a repeated id", {{1, 11, 4}, {2, 11, 3}, {2, 12, 200}}, full, true},
        // 9 items (1,548 bytes) do not fit 1,000: the longest that fits is 4 items.
        {"a list past the capacity", {{1, 11, 4}, {2, 12, 9}, {3, 17, 0}}, 1000, true},
        {"no list at all", {{1, 17, 0}, {2, 20, 0}}, full, true},
        // Ids 1, 2 and 9: the walk reaches ids up to the entry count only.
        {"a gap in the ids", {{1, 11, 2}, {2, 11, 1}, {9, 12, 40}}, full, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::MemoryFile source(OneBank(c.entries));
        KYQRFile file;
        file.SetReadSource(&source);
        file.ReadHeader();
        ASSERT_NE(file.CheckMagic(), 0);
        KRepCommandDict commands;
        KRepFrameMap frames;
        KRepBudget budget(int64_t{1} << 30);
        KRepBlockArena arena;
        KRepSeekIndex::EntryOffsets offsets;
        EXPECT_EQ(offsets.LongestList(), -1) << "before any table is followed";
        offsets.FollowLongestList(&commands, c.capacity);
        file.SetReadObserver(&offsets);
        ASSERT_TRUE(file.ReadBank(&commands, &frames, 1, &budget, &arena));
        const int walked = KRepSeekIndex::LongestListOf(commands, c.capacity);
        if (c.told) {
            EXPECT_EQ(offsets.LongestList(), walked);
        } else {
            EXPECT_EQ(offsets.LongestList(), -1) << "the walk finds " << walked;
        }
        offsets.FollowLongestList(nullptr, 0);
        EXPECT_EQ(offsets.LongestList(), -1) << "after following ends";
    }
}

}  // namespace
}  // namespace yq
