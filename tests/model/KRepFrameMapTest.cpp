// The frame map: groups walked ascending, ids kept in order with repeats, the reader's whole
// lists, the 65,535-id limit of one list, and the rounding of ticks to groups.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "model/KRepFrameMap.h"

namespace yq {
namespace {

using Walked = std::vector<std::pair<int32_t, KRepFrameMap::IdList>>;

Walked Walk(const KRepFrameMap& map) {
    Walked out;
    for (const auto& [group, ids] : map)
        out.emplace_back(group, ids.ToList());
    return out;
}

TEST(KRepFrameMap, AppendKeepsOrderAndRepeats) {
    KRepFrameMap map;
    EXPECT_TRUE(map.Append(3, 7));
    EXPECT_TRUE(map.Append(0, 5));
    EXPECT_TRUE(map.Append(0, 5));
    EXPECT_TRUE(map.Append(-3, 9));
    EXPECT_TRUE(map.Append(0, 1));
    EXPECT_EQ(map.GroupCount(), 3);
    const Walked expected = {{-3, {9}}, {0, {5, 5, 1}}, {3, {7}}};
    EXPECT_EQ(Walk(map), expected);
    EXPECT_EQ(map.Groups().size(), 3u);

    map.Clear();
    EXPECT_EQ(map.GroupCount(), 0);
    EXPECT_EQ(map.begin(), map.end());
}

TEST(KRepFrameMap, AddGroupKeepsThePresentList) {
    KRepFrameMap map;
    EXPECT_TRUE(map.AddGroup(6, {1, 2, 3}));
    EXPECT_FALSE(map.AddGroup(6, {9}));
    EXPECT_TRUE(map.AddGroup(0, {}));
    EXPECT_TRUE(map.Append(6, 4));
    const Walked expected = {{0, {}}, {6, {1, 2, 3, 4}}};
    EXPECT_EQ(Walk(map), expected);
}

// The group appended to last, with another list added behind its ids in the pool: its next ids
// must not land in the other list's place.
TEST(KRepFrameMap, AppendsAfterAWholeListBehindTheLastGroupKeepBothLists) {
    KRepFrameMap map;
    ASSERT_TRUE(map.Append(3, 1));
    ASSERT_TRUE(map.Append(3, 2));
    ASSERT_TRUE(map.AddGroup(6, {5, 6}));
    ASSERT_TRUE(map.Append(3, 3));
    ASSERT_TRUE(map.Append(3, 4));
    ASSERT_TRUE(map.Append(6, 7));
    const Walked expected = {{3, {1, 2, 3, 4}}, {6, {5, 6, 7}}};
    EXPECT_EQ(Walk(map), expected);
}

TEST(KRepFrameMap, OneListHoldsAtMost65535Ids) {
    KRepFrameMap map;
    for (size_t n = 0; n < KRepFrameMap::kMaxIds; ++n)
        ASSERT_TRUE(map.Append(0, static_cast<uint16_t>(n % 7 + 1)));
    EXPECT_FALSE(map.Append(0, 1));
    EXPECT_EQ(map.ToMap().at(0).size(), 65535u);
    EXPECT_TRUE(map.Append(3, 1));  // the limit is per group

    EXPECT_FALSE(map.AddGroup(9, KRepFrameMap::IdList(65536, 1)));
    EXPECT_EQ(map.GroupCount(), 2);
    EXPECT_TRUE(map.AddGroup(9, KRepFrameMap::IdList(65535, 1)));
    EXPECT_FALSE(map.Append(9, 1));
}

TEST(KRepFrameMap, GroupOfTruncatesTowardZero) {
    const std::pair<int32_t, int> cases[] = {
        {0, 0},
        {1, 0},
        {2, 0},
        {3, 3},
        {4, 3},
        {5, 3},
        {300, 300},
        {-1, 0},
        {-2, 0},
        {-3, -3},
        {-4, -3},
        {-5, -3},
        {-6, -6},
        {INT32_MAX, INT32_MAX - 1},
        {INT32_MIN, INT32_MIN + 2},
    };
    for (const auto& [tick, group] : cases)
        EXPECT_EQ(KRepFrameMap::GroupOf(tick), group) << "tick " << tick;
}

}  // namespace
}  // namespace yq

namespace yq {
namespace {

// Appending keeps the last group's list at hand; Clear, copies and moves must not leave it
// pointing into a list that is gone or belongs to another map.
TEST(KRepFrameMap, AppendAfterClearCopyAndMoveLandsInTheRightMap) {
    KRepFrameMap map;
    ASSERT_TRUE(map.Append(3, 1));
    map.Clear();
    ASSERT_TRUE(map.Append(3, 2));
    EXPECT_EQ(map.ToMap().at(3), KRepFrameMap::IdList({2}));

    KRepFrameMap copy(map);
    ASSERT_TRUE(copy.Append(3, 4));
    ASSERT_TRUE(map.Append(3, 5));
    EXPECT_EQ(copy.ToMap().at(3), KRepFrameMap::IdList({2, 4}));
    EXPECT_EQ(map.ToMap().at(3), KRepFrameMap::IdList({2, 5}));

    KRepFrameMap moved(std::move(copy));
    ASSERT_TRUE(moved.Append(3, 6));
    EXPECT_EQ(moved.ToMap().at(3), KRepFrameMap::IdList({2, 4, 6}));
    map = moved;
    ASSERT_TRUE(map.Append(3, 7));
    EXPECT_EQ(moved.ToMap().at(3), KRepFrameMap::IdList({2, 4, 6}));
    EXPECT_EQ(map.ToMap().at(3), KRepFrameMap::IdList({2, 4, 6, 7}));
}

}  // namespace
}  // namespace yq

namespace yq {
namespace {

// A reader adds groups in file order; a hostile file may list them in any order and twice.
TEST(KRepFrameMap, GroupsAddedOutOfOrderAreWalkedAscendingWithTheFirstListKept) {
    KRepFrameMap map;
    EXPECT_TRUE(map.AddGroup(9, {1, 2}));
    EXPECT_TRUE(map.AddGroup(3, {3}));
    EXPECT_TRUE(map.AddGroup(6, {}));
    EXPECT_TRUE(map.AddGroup(3, {4, 4}));  // again, out of order: dropped when settled
    EXPECT_TRUE(map.AddGroup(0, {5}));
    EXPECT_EQ(map.GroupCount(), 4);
    const Walked expected = {{0, {5}}, {3, {3}}, {6, {}}, {9, {1, 2}}};
    EXPECT_EQ(Walk(map), expected);
    EXPECT_EQ(map.IdCount(3), 1u);
    EXPECT_EQ(map.IdCount(4), 0u);
    EXPECT_EQ(map.front().first, 0);
    EXPECT_EQ(map.back().first, 9);
    // Appending after a settle finds the groups again.
    EXPECT_TRUE(map.Append(6, 7));
    EXPECT_TRUE(map.Append(3, 8));
    const Walked appended = {{0, {5}}, {3, {3, 8}}, {6, {7}}, {9, {1, 2}}};
    EXPECT_EQ(Walk(map), appended);
}

// A host whose ticks jump back and forth appends to groups whose ids are no longer at the end of
// the pool: order is kept and the pool stays within a small multiple of the ids it holds.
TEST(KRepFrameMap, AlternatingAppendsKeepOrderInBoundedSpace) {
    KRepFrameMap map;
    KRepFrameMap::Map expected;
    constexpr int kRounds = 20000;
    for (int i = 0; i < kRounds; ++i) {
        const int32_t group = (i % 3) * 3 - 3;  // -3, 0, 3, -3, ...
        const uint16_t id = static_cast<uint16_t>(i % 60000 + 1);
        ASSERT_TRUE(map.Append(group, id));
        expected[group].push_back(id);
        if (i % 7 == 0) {  // and now and then a new group in between
            ASSERT_TRUE(map.Append(100 + i, id));
            expected[100 + i].push_back(id);
        }
    }
    EXPECT_EQ(map.ToMap(), expected);
    size_t ids = 0;
    for (const auto& [group, list] : expected)
        ids += list.size();
    EXPECT_LE(map.HeapBytes(), 8 * (ids * sizeof(uint16_t) + expected.size() * 12) + 4096);
}

// Appends in any order (a host whose ticks run backwards, a journal that lists its groups
// descending or shuffled, reads in between that settle the map) walk as the same ordered lists,
// and the id count of every group is right while they are still out of order.
TEST(KRepFrameMap, AppendsInAnyOrderWalkAsOrderedLists) {
    struct Case {
        const char* name;
        std::vector<int32_t> groups;  // one append per entry, id = position + 1
        size_t settleEvery;           // a read access after this many appends; 0: none
    };
    std::vector<int32_t> descending, shuffled, zigzag;
    for (int32_t g = 3000; g >= -300; g -= 3)
        descending.push_back(g);
    for (int32_t i = 0; i < 2000; ++i)
        shuffled.push_back(3 * ((i * 7919) % 701) - 900);  // every group several times
    for (int32_t i = 0; i < 600; ++i)
        zigzag.push_back(i % 2 == 0 ? 3 * i : -3 * i);  // new groups at both ends in turn
    const Case cases[] = {
        {"descending", descending, 0},
        {"descending, read now and then", descending, 97},
        {"shuffled with repeats", shuffled, 0},
        {"shuffled, read now and then", shuffled, 13},
        {"zigzag", zigzag, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KRepFrameMap map;
        KRepFrameMap::Map expected;
        for (size_t i = 0; i < c.groups.size(); ++i) {
            const uint16_t id = static_cast<uint16_t>(i % 60000 + 1);
            ASSERT_TRUE(map.Append(c.groups[i], id));
            expected[c.groups[i]].push_back(id);
            // The recorder's question before it lists into a group, asked between appends.
            ASSERT_EQ(map.IdCount(c.groups[i]), expected[c.groups[i]].size());
            ASSERT_EQ(map.IdCount(c.groups[i] + 1), 0u);
            if (c.settleEvery != 0 && i % c.settleEvery == 0) {
                ASSERT_EQ(map.GroupCount(), static_cast<int>(expected.size()));
            }
        }
        EXPECT_EQ(map.ToMap(), expected);
        EXPECT_EQ(map.front().first, expected.begin()->first);
        EXPECT_EQ(map.back().first, expected.rbegin()->first);
    }
}

// A reader's whole lists after appends left out of order still keep the first list of a group.
TEST(KRepFrameMap, WholeListsAfterOutOfOrderAppendsKeepTheAppendedOnes) {
    KRepFrameMap map;
    ASSERT_TRUE(map.Append(9, 1));
    ASSERT_TRUE(map.Append(3, 2));
    EXPECT_FALSE(map.AddGroup(3, {7, 7}));  // present: refused, as for a settled map
    EXPECT_TRUE(map.AddGroup(6, {8}));
    ASSERT_TRUE(map.Append(0, 3));
    const Walked expected = {{0, {3}}, {3, {2}}, {6, {8}}, {9, {1}}};
    EXPECT_EQ(Walk(map), expected);
}

// Millions of empty groups (a small hostile file can list them) take two arrays, not one heap
// node each, and are given back by Clear.
TEST(KRepFrameMap, MillionsOfGroupsTakeTwelveBytesEach) {
    constexpr size_t kGroups = 8'000'000;
    KRepFrameMap map;
    map.Reserve(kGroups, 0);
    for (size_t g = 0; g < kGroups; ++g)
        ASSERT_TRUE(map.AddGroup(static_cast<int32_t>(3 * g), nullptr, 0));
    EXPECT_EQ(map.GroupCount(), static_cast<int>(kGroups));
    EXPECT_LE(map.HeapBytes(), kGroups * 12 + 64);
    map.Clear();
    EXPECT_EQ(map.HeapBytes(), 0u);
    EXPECT_EQ(map.GroupCount(), 0);
}

}  // namespace
}  // namespace yq
