// The interning tables: ids in order of first appearance, key orders as the writer walks them,
// the reader's side (AddById, GetById with gaps), ownership on Clear, and the 65,535-key limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model/KRepDict.h"
#include "model/KRepHash.h"
#include "model/KRepOwnedCommand.h"
#include "model/LittleEndian.h"

namespace yq {
namespace {

// ----- The three tables with a bool FindOrAdd, run through the same cases -----

struct NamedRefCase {
    using Dict = KRepNamedRefDict;
    using Key = KRepNamedRef;
    // Distinct for every i below 65,536.
    static Key Make(int i) { return KRepNamedRef::Make(i, 1, 2, 3, static_cast<uint16_t>(i * 7)); }
    static void Dispose(Key&) {}
    // The table's by-key and by-id additions; a null key stands for "no key".
    static bool FindOrAdd(Dict& dict, Key* key, uint16_t* id) { return dict.FindOrAdd(key, id); }
    static bool AddById(Dict& dict, uint16_t id, Key* key) { return dict.AddById(id, key); }
    static bool Same(const Key& a, const Key& b) { return a == b; }
    static bool IsEmpty(const Key& k) { return k == KRepNamedRef(); }
    static bool InOrder(const Key& a, const Key& b) { return KRepNamedRef::Less(a, b); }
    // The table's own order, not a numeric one: value 256 before value 1.
    static Key SortsLater() { return KRepNamedRef::Make(1, 0, 0, 0, 0); }
    static Key SortsEarlier() { return KRepNamedRef::Make(256, 0, 0, 0, 0); }
};

struct PointCase {
    using Dict = KRepPointDict;
    using Key = KRepPackedPoint;
    static Key Make(int i) {
        KRepPoint point;
        point.x = i;
        point.y = -i;
        point.z = i % 100;
        return KRepPackedPoint::Pack(point);
    }
    static void Dispose(Key&) {}
    // The table's by-key and by-id additions; a null key stands for "no key".
    static bool FindOrAdd(Dict& dict, Key* key, uint16_t* id) { return dict.FindOrAdd(key, id); }
    static bool AddById(Dict& dict, uint16_t id, Key* key) { return dict.AddById(id, key); }
    static bool Same(const Key& a, const Key& b) { return a == b; }
    static bool IsEmpty(const Key& k) { return k == KRepPackedPoint(); }
    static bool InOrder(const Key& a, const Key& b) { return KRepPackedPoint::Less(a, b); }
    static Key SortsLater() {
        KRepPoint point;
        point.x = -1;
        return KRepPackedPoint::Pack(point);
    }
    static Key SortsEarlier() {
        KRepPoint point;
        point.x = 1;
        return KRepPackedPoint::Pack(point);
    }
};

struct CommandCase {
    using Dict = KRepCommandDict;
    using Key = KRepCommand;
    static Key MakeTyped(int32_t type, int size, int i) {
        KRepCommand command;
        EXPECT_TRUE(command.Allocate(type, size));
        std::memset(command.GetBlock() + 2, 0, static_cast<size_t>(size - 2));
        EncodeI32(command.GetBlock() + 2, i);
        return command;
    }
    static Key Make(int i) { return MakeTyped(7, 6, i); }
    static void Dispose(Key& k) { k.Release(); }
    // The command table takes a block by move: the key is handed over whole (the table keeps
    // it or the holder frees it), so the caller is left with nothing to dispose of.
    static KRepOwnedCommand HandOver(Key* key) {
        if (key == nullptr) return KRepOwnedCommand();
        const Key taken = *key;
        *key = Key();
        return KRepOwnedCommand::Adopt(taken);
    }
    static bool FindOrAdd(Dict& dict, Key* key, uint16_t* id) {
        return dict.FindOrAdd(HandOver(key), id);
    }
    static bool AddById(Dict& dict, uint16_t id, Key* key) {
        return dict.AddById(id, HandOver(key));
    }
    static bool Same(const Key& a, const Key& b) { return KRepCommand::Equals(a, b); }
    static bool IsEmpty(const Key& k) { return k.GetType() == 0 && k.GetBlock() == nullptr; }
    static bool InOrder(const Key& a, const Key& b) { return KRepCommand::Less(a, b); }
    // Type decides before size.
    static Key SortsLater() { return MakeTyped(22, 6, 0); }
    static Key SortsEarlier() { return MakeTyped(4, 40, 0); }
};

template <class C>
class KRepDictCommon : public testing::Test {
  protected:
    using Dict = typename C::Dict;
    using Key = typename C::Key;

    // Adds a key the table has not seen; the table owns it afterwards.
    uint16_t AddNew(Dict& dict, int i) {
        Key key = C::Make(i);
        uint16_t id = 0;
        EXPECT_TRUE(C::FindOrAdd(dict, &key, &id));
        return id;
    }
    // Looks up a key the table holds, with a fresh equal key the caller keeps.
    uint16_t Present(Dict& dict, int i) {
        Key key = C::Make(i);
        uint16_t id = 0xBEEF;
        EXPECT_FALSE(C::FindOrAdd(dict, &key, &id));
        C::Dispose(key);
        return id;
    }
};

using CommonCases = testing::Types<NamedRefCase, PointCase, CommandCase>;
TYPED_TEST_SUITE(KRepDictCommon, CommonCases);

TYPED_TEST(KRepDictCommon, IdsFollowFirstAppearance) {
    typename TypeParam::Dict dict;
    EXPECT_EQ(this->AddNew(dict, 10), 1);
    EXPECT_EQ(this->Present(dict, 10), 1);
    EXPECT_EQ(this->AddNew(dict, 3), 2);
    EXPECT_EQ(this->AddNew(dict, 50), 3);
    EXPECT_EQ(this->Present(dict, 3), 2);
    EXPECT_EQ(dict.Count(), 3);
    EXPECT_EQ(dict.ReverseCount(), 0);

    dict.Clear();
    EXPECT_EQ(dict.Count(), 0);
    EXPECT_EQ(this->AddNew(dict, 50), 1);
}

TYPED_TEST(KRepDictCommon, NullKeyWritesNothing) {
    typename TypeParam::Dict dict;
    uint16_t id = 0xBEEF;
    EXPECT_FALSE(TypeParam::FindOrAdd(dict, nullptr, &id));
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_EQ(dict.Count(), 0);
}

TYPED_TEST(KRepDictCommon, WalkHandsOutKeysInTableOrder) {
    using C = TypeParam;
    typename C::Dict dict;
    EXPECT_EQ(dict.BeginWalk(), 0);
    const typename C::Key* key = nullptr;
    uint16_t id = 0;
    EXPECT_FALSE(dict.NextEntry(&key, &id));

    typename C::Key later = C::SortsLater();
    typename C::Key earlier = C::SortsEarlier();
    ASSERT_TRUE(C::FindOrAdd(dict, &later, &id));
    ASSERT_TRUE(C::FindOrAdd(dict, &earlier, &id));
    const std::vector<int> more = {40, 7, 300, 1, 99};
    for (int i : more)
        this->AddNew(dict, i);

    ASSERT_EQ(dict.BeginWalk(), 7);
    std::vector<const typename C::Key*> keys;
    std::vector<uint16_t> ids;
    while (dict.NextEntry(&key, &id)) {
        keys.push_back(key);
        ids.push_back(id);
    }
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_FALSE(dict.NextEntry(&key, &id));
    for (size_t n = 1; n < keys.size(); ++n)
        EXPECT_TRUE(C::InOrder(*keys[n - 1], *keys[n])) << "position " << n;
    // The first two keys added were given 1 and 2, the later of them sorts after the earlier.
    const auto at = [&](uint16_t wanted) {
        for (size_t n = 0; n < ids.size(); ++n)
            if (ids[n] == wanted) return n;
        return ids.size();
    };
    EXPECT_LT(at(2), at(1));
    typename C::Key expectedLater = C::SortsLater();
    EXPECT_TRUE(C::Same(*keys[at(1)], expectedLater));
    C::Dispose(expectedLater);
    std::vector<uint16_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));

    // A walk can be started again; Clear ends one in progress.
    ASSERT_EQ(dict.BeginWalk(), 7);
    ASSERT_TRUE(dict.NextEntry(&key, &id));
    dict.Clear();
    EXPECT_FALSE(dict.NextEntry(&key, &id));
    EXPECT_EQ(dict.BeginWalk(), 0);
}

TYPED_TEST(KRepDictCommon, ReverseSideStoresByIdAndFillsGaps) {
    using C = TypeParam;
    typename C::Dict dict;
    typename C::Key k1 = C::Make(1);
    typename C::Key k2 = C::Make(2);
    typename C::Key k4 = C::Make(4);
    typename C::Key refused = C::Make(9);
    typename C::Key zero = C::Make(10);

    EXPECT_FALSE(C::AddById(dict, 0, &zero));
    EXPECT_FALSE(C::AddById(dict, 5, nullptr));
    ASSERT_TRUE(C::AddById(dict, 4, &k4));
    ASSERT_TRUE(C::AddById(dict, 1, &k1));
    ASSERT_TRUE(C::AddById(dict, 2, &k2));
    EXPECT_FALSE(C::AddById(dict, 2, &refused));  // the first entry stays
    C::Dispose(refused);
    C::Dispose(zero);
    EXPECT_EQ(dict.ReverseCount(), 3);
    EXPECT_EQ(dict.Count(), 0);

    EXPECT_EQ(dict.GetById(0), nullptr);
    ASSERT_NE(dict.GetById(2), nullptr);
    typename C::Key expected2 = C::Make(2);
    EXPECT_TRUE(C::Same(*dict.GetById(2), expected2));
    C::Dispose(expected2);
    // Three entries: 4 is out of range although something is stored under it.
    EXPECT_EQ(dict.GetById(4), nullptr);
    // 3 is a gap: an empty entry is stored, and it counts.
    auto* gap = dict.GetById(3);
    ASSERT_NE(gap, nullptr);
    EXPECT_TRUE(C::IsEmpty(*gap));
    EXPECT_EQ(dict.ReverseCount(), 4);
    EXPECT_EQ(dict.GetById(3), gap);
    ASSERT_NE(dict.GetById(4), nullptr);
    EXPECT_EQ(dict.GetById(5), nullptr);
    EXPECT_EQ(dict.GetById(65535), nullptr);
}

TYPED_TEST(KRepDictCommon, FullTableAddsNoMoreKeys) {
    using C = TypeParam;
    typename C::Dict dict;
    constexpr int kMax = C::Dict::kMaxKeys;
    static_assert(kMax == 65535);
    for (int i = 0; i < kMax; ++i) {
        typename C::Key key = C::Make(i);
        uint16_t id = 0;
        ASSERT_TRUE(C::FindOrAdd(dict, &key, &id)) << i;
        ASSERT_EQ(id, i + 1);
    }
    EXPECT_EQ(dict.Count(), kMax);

    typename C::Key absent = C::Make(kMax);
    uint16_t id = 0xBEEF;
    EXPECT_FALSE(C::FindOrAdd(dict, &absent, &id));
    EXPECT_EQ(id, 0);  // never id 0 handed out as an id, never an id given before
    EXPECT_EQ(dict.Count(), kMax);
    C::Dispose(absent);  // refused: whatever the table did not keep is disposed of once

    EXPECT_EQ(this->Present(dict, 0), 1);
    EXPECT_EQ(this->Present(dict, kMax - 1), kMax);
}

// ----- What each table does on its own -----

TEST(KRepNamedRefDict, EntriesAreCopies) {
    KRepNamedRefDict dict;
    KRepNamedRef ref = KRepNamedRef::Make(5, 6, 7, 8, 9);
    ASSERT_TRUE(dict.AddById(1, &ref));
    ref.bytes[0] = 0x77;
    ASSERT_NE(dict.GetById(1), nullptr);
    EXPECT_EQ(*dict.GetById(1), KRepNamedRef::Make(5, 6, 7, 8, 9));

    uint16_t id = 0;
    KRepNamedRef key = KRepNamedRef::Make(1, 2, 3, 4, 5);
    ASSERT_TRUE(dict.FindOrAdd(&key, &id));
    key.bytes[8] = 0x99;
    EXPECT_TRUE(dict.FindOrAdd(&key, &id));  // the table kept its own copy of the old key
    EXPECT_EQ(id, 2);
}

TEST(KRepCommandDict, RefusesRecordsWithoutAUsableBlock) {
    KRepCommandDict dict;
    uint16_t id = 0xBEEF;
    KRepCommand noBlock(5, nullptr);
    EXPECT_FALSE(dict.FindOrAdd(KRepOwnedCommand::Adopt(noBlock), &id));
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_FALSE(dict.Find(noBlock, &id));
    EXPECT_FALSE(dict.AddById(1, KRepOwnedCommand::Adopt(noBlock)));
    EXPECT_FALSE(dict.FindOrAdd(KRepOwnedCommand(), &id));

    // A size word below 2 cannot be a block's own size. Refused, the block is freed by the
    // holder it came in; LeakSanitizer tells a block nobody freed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t* bad = static_cast<uint8_t*>(std::malloc(2));
        ASSERT_NE(bad, nullptr);
        EncodeU16(bad, 1);
        KRepOwnedCommand badSize = KRepOwnedCommand::Adopt(KRepCommand(5, bad));
        if (attempt == 0) {
            EXPECT_FALSE(dict.FindOrAdd(std::move(badSize), &id));
        } else {
            EXPECT_FALSE(dict.AddById(1, std::move(badSize)));
        }
    }
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_EQ(dict.Count(), 0);
    EXPECT_EQ(dict.ReverseCount(), 0);
}

TEST(KRepCommandDict, KeepsTheBlockWhenAddedAndFreesItOtherwise) {
    KRepCommandDict dict;
    KRepOwnedCommand first = KRepOwnedCommand::Allocate(5, 0);
    ASSERT_TRUE(first.HasBlock());
    const uint8_t* firstBlock = first.Block();
    uint16_t id = 0;
    ASSERT_TRUE(dict.FindOrAdd(std::move(first), &id));
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(first.HasBlock());  // NOLINT(bugprone-use-after-move): moved into the table
    uint8_t probeBlock[2];
    EncodeU16(probeBlock, 2);
    ASSERT_TRUE(dict.Find(KRepCommand(5, probeBlock), &id));
    EXPECT_EQ(id, 1);

    // An equal record built elsewhere: found, and its block freed with the holder (a table
    // that had kept it as well would free it twice).
    KRepOwnedCommand again = KRepOwnedCommand::Allocate(5, 0);
    ASSERT_TRUE(again.HasBlock());
    id = 0;
    EXPECT_FALSE(dict.FindOrAdd(std::move(again), &id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(dict.Count(), 1);

    // Equal content under another type is another command.
    KRepOwnedCommand otherType = KRepOwnedCommand::Allocate(25, 0);
    ASSERT_TRUE(otherType.HasBlock());
    EXPECT_TRUE(dict.FindOrAdd(std::move(otherType), &id));
    EXPECT_EQ(id, 2);

    // Lookup only, with a record whose block lives on the stack.
    uint8_t scratch[2];
    EncodeU16(scratch, 2);
    KRepCommand probe(25, scratch);
    id = 0;
    EXPECT_TRUE(dict.Find(probe, &id));
    EXPECT_EQ(id, 2);
    probe.SetType(6);
    EXPECT_FALSE(dict.Find(probe, &id));
    EXPECT_EQ(dict.Count(), 2);

    // AddById keeps the block when it stores the record, the holder frees a refused one.
    KRepOwnedCommand read = KRepOwnedCommand::Allocate(19, 0);
    ASSERT_TRUE(read.HasBlock());
    const uint8_t* readBlock = read.Block();
    EXPECT_TRUE(dict.AddById(1, std::move(read)));
    KRepOwnedCommand duplicate = KRepOwnedCommand::Allocate(19, 0);
    ASSERT_TRUE(duplicate.HasBlock());
    EXPECT_FALSE(dict.AddById(1, std::move(duplicate)));
    ASSERT_NE(dict.GetById(1), nullptr);
    EXPECT_EQ(dict.GetById(1)->GetBlock(), readBlock);
    EXPECT_EQ(dict.GetById(1)->GetType(), 19);
    EXPECT_NE(firstBlock, nullptr);
    // Clear (and then the destructor) release the blocks of both maps; LeakSanitizer and
    // AddressSanitizer tell a missing or a double release.
    dict.Clear();
    EXPECT_EQ(dict.Count(), 0);
    EXPECT_EQ(dict.ReverseCount(), 0);

    KRepOwnedCommand kept = KRepOwnedCommand::Allocate(12, 200);
    ASSERT_TRUE(kept.HasBlock());
    std::memset(kept.Block() + 2, 0x5A, 198);
    EXPECT_TRUE(dict.FindOrAdd(std::move(kept), &id));
    EXPECT_EQ(id, 1);
    KRepOwnedCommand readKept = KRepOwnedCommand::Allocate(13, 0);
    ASSERT_TRUE(readKept.HasBlock());
    EXPECT_TRUE(dict.AddById(1, std::move(readKept)));
}  // the destructor releases both remaining blocks

TEST(KRepCommandDict, GapIsTypeZeroWithoutBlock) {
    KRepCommandDict dict;
    ASSERT_TRUE(dict.AddById(1, KRepOwnedCommand::Allocate(5, 0)));
    ASSERT_TRUE(dict.AddById(3, KRepOwnedCommand::Allocate(6, 0)));
    KRepCommand* gap = dict.GetById(2);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->GetType(), 0);
    EXPECT_EQ(gap->GetBlock(), nullptr);
    ASSERT_NE(dict.GetById(3), nullptr);
    EXPECT_EQ(dict.GetById(3)->GetType(), 6);
}  // Clear in the destructor passes over the empty entry

// ----- The holder of a block no table has taken -----

TEST(KRepOwnedCommand, MovesItsBlockAndFreesWhatItStillHolds) {
    KRepOwnedCommand a = KRepOwnedCommand::Allocate(17, 0);
    ASSERT_TRUE(a.HasBlock());
    EXPECT_EQ(a.Record().GetType(), 17);
    EXPECT_EQ(a.Record().BlockSize(), 14);
    uint8_t* block = a.Block();

    KRepOwnedCommand b(std::move(a));
    EXPECT_FALSE(a.HasBlock());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.Block(), block);

    // Assigning over a holder frees the block it held; LeakSanitizer tells otherwise.
    KRepOwnedCommand c = KRepOwnedCommand::Allocate(25, 0);
    ASSERT_TRUE(c.HasBlock());
    c = std::move(b);
    EXPECT_EQ(c.Block(), block);
    EXPECT_FALSE(b.HasBlock());   // NOLINT(bugprone-use-after-move)
    KRepOwnedCommand& alias = c;  // moving a holder onto itself keeps its block
    c = std::move(alias);
    EXPECT_EQ(c.Block(), block);

    // A copy has a block of its own with the same bytes.
    EncodeI32(c.Block() + 2, 0x01020304);
    KRepOwnedCommand copy = KRepOwnedCommand::CopyOf(c.Record());
    ASSERT_TRUE(copy.HasBlock());
    EXPECT_NE(copy.Block(), c.Block());
    EXPECT_TRUE(KRepCommand::Equals(copy.Record(), c.Record()));
    EXPECT_FALSE(KRepOwnedCommand::CopyOf(KRepCommand(5, nullptr)).HasBlock());

    // Sizes a size word cannot describe give no block.
    EXPECT_FALSE(KRepOwnedCommand::Allocate(5, 1).HasBlock());
    EXPECT_FALSE(KRepOwnedCommand::Allocate(5, 65536).HasBlock());
    EXPECT_FALSE(KRepOwnedCommand::Allocate(3, 0).HasBlock());  // type 3 has no default size
}  // c and copy free their blocks here

// ----- The string table -----

std::string KeyText(const KRepString& key) {
    return std::string(reinterpret_cast<const char*>(key.bytes), key.length);
}

std::vector<std::pair<std::string, uint16_t>> Walk(KRepStringDict& dict) {
    std::vector<std::pair<std::string, uint16_t>> out;
    dict.BeginWalk();
    const KRepString* key = nullptr;
    uint16_t id = 0;
    while (dict.NextEntry(&key, &id))
        out.emplace_back(KeyText(*key), id);
    return out;
}

// The index probes linearly and wraps from its last slot to its first. Key sets whose folded
// hashes crowd the last two slots of an index of each size, with the first slots left free for
// the probes that wrap (and for the index's rebuilds as it grows to that size), must all be
// found again under their ids, in either order of insertion.
size_t SlotOf(const std::string& text, size_t indexSize) {
    const uint64_t hash = HashBytes(text.data(), text.size());
    return static_cast<uint32_t>(hash ^ (hash >> 32)) & (indexSize - 1);
}

// Keys crafted offline to collide in the plain XXH3 must not collide in the index: the index's
// hash carries a seed of the process, the same for every table and call within it.
TEST(KRepHash, TheIndexHashIsSeededPerProcessAndStableWithinIt) {
    const std::string keys[] = {"", "a", "grunt", std::string(300, 'x')};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.size());
        EXPECT_NE(HashBytes(key.data(), key.size()), XXH3_64bits(key.data(), key.size()));
        EXPECT_NE(HashBytes(key.data(), key.size(), 17),
                  XXH3_64bits_withSeed(key.data(), key.size(), 17));
        EXPECT_EQ(HashBytes(key.data(), key.size()), HashBytes(key.data(), key.size()));
    }
}

TEST(KRepStringDict, KeysThatWrapAroundTheEndOfTheIndexAreAllFound) {
    constexpr size_t kCrowded = 12;
    for (const size_t indexSize : {size_t{64}, size_t{128}, size_t{4096}}) {
        SCOPED_TRACE(indexSize);
        // Half the index: as many keys as it holds before it grows.
        const size_t total = indexSize / 2;
        std::vector<std::string> crowded;  // the slot before the last, then the last
        std::vector<std::string> others;   // clear of the slots the crowded keys wrap into
        for (int i = 0; crowded.size() < kCrowded || crowded.size() + others.size() < total; ++i) {
            std::string text = "key " + std::to_string(i);
            const size_t slot = SlotOf(text, indexSize);
            if (slot + 2 >= indexSize) {
                if (crowded.size() < kCrowded) crowded.push_back(std::move(text));
            } else if (slot > kCrowded && crowded.size() + others.size() < total) {
                others.push_back(std::move(text));
            }
        }
        std::stable_sort(crowded.begin(), crowded.end(), [indexSize](const auto& a, const auto& b) {
            return SlotOf(a, indexSize) < SlotOf(b, indexSize);
        });
        std::vector<std::string> crowdedFirst = crowded;
        crowdedFirst.insert(crowdedFirst.end(), others.begin(), others.end());
        std::vector<std::string> crowdedLast = others;
        crowdedLast.insert(crowdedLast.end(), crowded.rbegin(), crowded.rend());
        for (const auto* order : {&crowdedFirst, &crowdedLast}) {
            KRepStringDict dict;
            for (size_t n = 0; n < order->size(); ++n) {
                const std::string& text = (*order)[n];
                ASSERT_EQ(dict.FindOrAdd(text.data(), static_cast<int>(text.size())), n + 1);
            }
            for (size_t n = 0; n < order->size(); ++n) {
                const std::string& text = (*order)[n];
                uint16_t id = 0;
                EXPECT_TRUE(dict.Find(text, &id)) << text;
                EXPECT_EQ(id, n + 1) << text;
                EXPECT_EQ(dict.FindOrAdd(text.data(), static_cast<int>(text.size())), n + 1);
            }
            EXPECT_EQ(dict.Count(), static_cast<int>(order->size()));
            uint16_t id = 0;
            EXPECT_FALSE(dict.Find("not a key", &id));
        }
    }
}

TEST(KRepStringDict, IdsAndTheSizeArgument) {
    KRepStringDict dict;
    EXPECT_EQ(dict.FindOrAdd("abc", 0), 1);
    EXPECT_EQ(dict.FindOrAdd("abc", 3), 1);
    EXPECT_EQ(dict.FindOrAdd("abc", 2), 2);  // the key ab
    EXPECT_EQ(dict.FindOrAdd("ab", 0), 2);
    EXPECT_EQ(dict.FindOrAdd("a\0b", 3), 3);  // an explicit size reads past a NUL
    EXPECT_EQ(dict.FindOrAdd("a\0c", 0), 4);  // size 0 stops at it: the key a
    EXPECT_EQ(dict.FindOrAdd("", 0), 5);      // the empty text is a key like any other
    EXPECT_EQ(dict.FindOrAdd("x", 0), 6);
    EXPECT_EQ(dict.FindOrAdd("", 0), 5);
    EXPECT_EQ(dict.Count(), 6);

    // Null or a negative size add nothing.
    EXPECT_EQ(dict.FindOrAdd(nullptr, 0), 0);
    EXPECT_EQ(dict.FindOrAdd(nullptr, 4), 0);
    EXPECT_EQ(dict.FindOrAdd("abc", -1), 0);
    EXPECT_EQ(dict.Count(), 6);

    uint16_t id = 0;
    EXPECT_TRUE(dict.Find(std::string_view("a\0b", 3), &id));
    EXPECT_EQ(id, 3);
    EXPECT_FALSE(dict.Find("abcd", &id));

    dict.Clear();
    EXPECT_EQ(dict.Count(), 0);
    EXPECT_EQ(dict.FindOrAdd("abc", 0), 1);
}

TEST(KRepStringDict, NullOnAnEmptyTableLeavesItEmpty) {
    KRepStringDict dict;
    EXPECT_EQ(dict.FindOrAdd(nullptr, 0), 0);
    EXPECT_EQ(dict.Count(), 0);
    EXPECT_EQ(dict.BeginWalk(), 0);
    const KRepString* key = nullptr;
    uint16_t id = 0;
    EXPECT_FALSE(dict.NextEntry(&key, &id));
}

TEST(KRepStringDict, KeysAreExactCopiesInLengthThenByteOrder) {
    KRepStringDict dict;
    char buffer[] = "b";
    ASSERT_EQ(dict.FindOrAdd(buffer, 0), 1);
    buffer[0] = 'q';  // the table copied the bytes
    ASSERT_EQ(dict.FindOrAdd("a", 0), 2);
    ASSERT_EQ(dict.FindOrAdd("cc", 0), 3);
    ASSERT_EQ(dict.FindOrAdd("aaa", 0), 4);
    ASSERT_EQ(dict.FindOrAdd("zz", 0), 5);
    ASSERT_EQ(dict.FindOrAdd("\xFF", 0), 6);  // bytes compare unsigned
    ASSERT_EQ(dict.FindOrAdd("", 0), 7);

    const std::vector<std::pair<std::string, uint16_t>> expected = {
        {"", 7}, {"a", 2}, {"b", 1}, {"\xFF", 6}, {"cc", 3}, {"zz", 5}, {"aaa", 4}};
    EXPECT_EQ(Walk(dict), expected);
    EXPECT_EQ(dict.FindOrAdd("q", 0), 8);
}

TEST(KRepStringDict, LongTextsAreCutTo65535Bytes) {
    KRepStringDict dict;
    std::string longText(70000, 'x');
    longText[65535] = 'y';  // beyond the cut
    const uint16_t id = dict.FindOrAdd(longText.c_str(), 0);
    ASSERT_EQ(id, 1);
    EXPECT_EQ(dict.FindOrAdd(longText.c_str(), 65535), 1);
    EXPECT_EQ(dict.FindOrAdd(longText.c_str(), 70000), 1);
    EXPECT_EQ(dict.FindOrAdd(longText.c_str(), 65534), 2);
    uint16_t found = 0;
    EXPECT_TRUE(dict.Find(longText, &found));
    EXPECT_EQ(found, 1);

    dict.BeginWalk();
    const KRepString* key = nullptr;
    uint16_t walked = 0;
    ASSERT_TRUE(dict.NextEntry(&key, &walked));
    ASSERT_TRUE(dict.NextEntry(&key, &walked));
    EXPECT_EQ(walked, 1);
    EXPECT_EQ(key->length, 65535);
    EXPECT_EQ(KeyText(*key), longText.substr(0, 65535));
}

char* HeapText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    std::memcpy(copy, text, length);
    return copy;
}

TEST(KRepStringDict, ReverseSideTakesTextsOnlyWhenStored) {
    KRepStringDict dict;
    char* first = HeapText("first");
    char* duplicate = HeapText("duplicate");
    char* zero = HeapText("zero");
    EXPECT_TRUE(dict.AddById(2, first));
    EXPECT_FALSE(dict.AddById(2, duplicate));
    EXPECT_FALSE(dict.AddById(0, zero));
    EXPECT_FALSE(dict.AddById(1, nullptr));
    std::free(duplicate);
    std::free(zero);

    EXPECT_STREQ(dict.GetById(2), "first");
    EXPECT_EQ(dict.GetById(0), nullptr);
    EXPECT_EQ(dict.GetById(1), nullptr);  // no gap filling for texts
    EXPECT_EQ(dict.GetById(3), nullptr);
    EXPECT_EQ(dict.ReverseCount(), 1);

    ASSERT_TRUE(dict.AddById(65535, HeapText("last")));
    EXPECT_STREQ(dict.GetById(65535), "last");
    dict.FindOrAdd("forward key", 0);
    dict.Clear();  // frees the texts and the key copy
    EXPECT_EQ(dict.GetById(2), nullptr);
    EXPECT_EQ(dict.ReverseCount(), 0);
    ASSERT_TRUE(dict.AddById(1, HeapText("owned by the destructor")));
}

TEST(KRepStringDict, FullTableReturnsZeroForNewTexts) {
    KRepStringDict dict;
    constexpr int kMax = KRepStringDict::kMaxKeys;
    // Every key a 3-byte text, all distinct.
    char text[3];
    for (int i = 0; i < kMax; ++i) {
        text[0] = static_cast<char>(i & 0xFF);
        text[1] = static_cast<char>(i >> 8);
        text[2] = 'k';
        ASSERT_EQ(dict.FindOrAdd(text, 3), i + 1);
    }
    EXPECT_EQ(dict.Count(), kMax);
    EXPECT_EQ(dict.FindOrAdd("new", 0), 0);
    EXPECT_EQ(dict.Count(), kMax);
    text[0] = 0;
    text[1] = 0;
    EXPECT_EQ(dict.FindOrAdd(text, 3), 1);
    text[0] = static_cast<char>(0xFE);
    text[1] = static_cast<char>(0xFF);
    EXPECT_EQ(dict.FindOrAdd(text, 3), kMax);
}

}  // namespace
}  // namespace yq
