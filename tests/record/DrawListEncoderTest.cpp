// The draw-list encoder on its own: items redrawn at the same address take the ids of the parts
// they share with the item last encoded there. Whatever the items do, the encoded bytes, the
// tables and the order in which values get their ids must be those of an encoder that looks
// every value up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "journal/KRepJournal.h"
#include "model/KRepDict.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"
#include "record/KRepDrawListEncoder.h"
#include "record/KRepRecordTables.h"

namespace yq {
namespace {

// One encoder with its own tables; the point table can be replaced as a bank swap does.
struct Side {
    KRepStringDict strings;
    KRepNamedRefDict namedRefs;
    KRepPointDict pointsA;
    KRepPointDict pointsB;
    KRepPointDict* points = &pointsA;
    KRepJournal journal;  // never begun: takes no records
    KRepRecordTables tables{strings, namedRefs, journal};
    KRepDrawListEncoder encoder{tables};

    std::vector<uint8_t> Encode(int kind, int count, const uint8_t* items, uint32_t serial) {
        const unsigned length = encoder.Encode(kind, count, items, points, serial);
        return std::vector<uint8_t>(encoder.Data(), encoder.Data() + length);
    }
    void SwapPoints() {
        points = points == &pointsA ? &pointsB : &pointsA;
        points->Clear();
    }
    // What a new recording starts with: every table empty.
    void EmptyTables() {
        strings.Clear();
        namedRefs.Clear();
        SwapPoints();
    }
};

template <class Dict>
void ExpectSameKeys(Dict& a, Dict& b, const char* what) {
    ASSERT_EQ(a.Count(), b.Count()) << what;
    for (int id = 1; id <= a.Count(); ++id)
        EXPECT_TRUE(std::memcmp(a.KeyById(static_cast<uint16_t>(id)),
                                b.KeyById(static_cast<uint16_t>(id)), sizeof(*a.KeyById(1))) == 0)
            << what << " id " << id;
}

void ExpectSameStrings(KRepStringDict& a, KRepStringDict& b) {
    ASSERT_EQ(a.Count(), b.Count());
    for (int id = 1; id <= a.Count(); ++id) {
        const KRepString* x = a.KeyById(static_cast<uint16_t>(id));
        const KRepString* y = b.KeyById(static_cast<uint16_t>(id));
        ASSERT_EQ(x->length, y->length) << "string id " << id;
        EXPECT_EQ(std::memcmp(x->bytes, y->bytes, x->length), 0) << "string id " << id;
    }
}

// A few lists of each encoded kind redrawn in place for many rounds. Each round changes some
// items in one way (a part the encoder keeps, a byte beside them that it does not keep, the
// whole item or nothing), and now and then the point table is replaced under a new serial, as
// a bank swap does, or every table is emptied under a new serial, as a new recording does (a
// value kept from before would then carry an id the tables no longer give). The encoder that keeps
// items must agree with the one that does not in every byte it encodes and every table entry, id by
// id.
TEST(DrawListEncoder, ItemsSeenBeforeEncodeAsIfEveryValueWereLookedUp) {
    Side kept;
    Side looked;
    std::mt19937 random(7);
    const auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    struct List {
        int kind;
        int count;
        std::vector<uint8_t> items;
    };
    std::vector<List> lists;
    for (int kind = 3; kind <= 7; ++kind)
        for (int copy = 0; copy < 2; ++copy) {
            const int count = uniform(1, 12);
            lists.push_back(
                {kind, count,
                 std::vector<uint8_t>(static_cast<size_t>(count) * draw_list::ItemSize(kind))});
        }
    const auto putPoint = [&](uint8_t* at) {
        EncodeI32(at, uniform(-3, 3) * 40);
        EncodeI32(at + 4, uniform(-3, 3) * 30);
        EncodeI32(at + 8, uniform(0, 2));
    };
    const auto putNamed = [&](uint8_t* item) {
        EncodeI32(item + draw_list::kItemRefValue, uniform(0, 3));
        item[draw_list::kItemRefByte1] = static_cast<uint8_t>(uniform(0, 1));
        item[draw_list::kItemRefByte2] = static_cast<uint8_t>(uniform(0, 1));
        // The high byte of field 3 is not kept by the reference, the name's tail after its
        // zero byte is not read: both may differ without changing the ids.
        EncodeU16(item + draw_list::kItemRefField3, static_cast<uint16_t>(uniform(0, 1) << 8));
        char* name = reinterpret_cast<char*>(item + draw_list::kItemName);
        std::memset(name, 0, draw_list::kItemNameSize);
        std::snprintf(name, draw_list::kItemNameSize, "unit_%d", uniform(0, 5));
        name[draw_list::kItemNameSize - 1] = static_cast<char>(uniform(0, 1));
        // Now and then a long name: one that differs only in its last letter, at lengths on
        // both sides of what the encoder keeps of a name, or one without a zero byte.
        const int form = uniform(0, 5);
        if (form == 4 || form == 5) {
            const int length = form == 4 ? uniform(30, 33) : draw_list::kItemNameSize;
            std::memset(name, 'n', static_cast<size_t>(length));
            name[length - 1] = static_cast<char>('a' + uniform(0, 1));
        }
    };
    const auto fill = [&](uint8_t* item, int kind) {
        putPoint(item + draw_list::kItemPoint1);
        putPoint(item + draw_list::kItemPoint2);
        putNamed(item);
        EncodeU16(item + draw_list::kItemByte, static_cast<uint16_t>(uniform(0, 3)));
        EncodeI32(item + draw_list::kItemKind3Value, uniform(0, 3));
        if (kind == 5) {
            putPoint(item + draw_list::kItemPoint3);
            putPoint(item + draw_list::kItemPoint4);
        }
        if (kind == 7) EncodeI32(item + draw_list::kItemValues, uniform(0, 9));
    };
    for (List& list : lists)
        for (int i = 0; i < list.count; ++i)
            fill(list.items.data() + static_cast<size_t>(i) * draw_list::ItemSize(list.kind),
                 list.kind);

    uint32_t serial = 1;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 97 == 96) {
            kept.SwapPoints();
            looked.SwapPoints();
            ++serial;
        } else if (round % 131 == 130) {
            kept.EmptyTables();
            looked.EmptyTables();
            ++serial;
        }
        for (List& list : lists) {
            const int size = draw_list::ItemSize(list.kind);
            for (int i = 0; i < list.count; ++i) {
                uint8_t* item = list.items.data() + static_cast<size_t>(i) * size;
                switch (uniform(0, 9)) {
                    case 0:
                        putPoint(item + draw_list::kItemPoint1);
                        break;
                    case 1:
                        putPoint(item + draw_list::kItemPoint2);
                        break;
                    case 2:
                        putNamed(item);
                        break;
                    case 3:
                        if (list.kind == 5)
                            putPoint(item + (uniform(0, 1) ? draw_list::kItemPoint3
                                                           : draw_list::kItemPoint4));
                        break;
                    case 4:
                        // Bytes the encoder never reads.
                        item[draw_list::kItemUnrecorded160 + uniform(0, 5)] ^= 0x5A;
                        break;
                    case 5:
                        fill(item, list.kind);
                        break;
                    default:
                        break;  // unchanged
                }
            }
            const std::vector<uint8_t> a =
                kept.Encode(list.kind, list.count, list.items.data(), serial);
            const std::vector<uint8_t> b =
                looked.Encode(list.kind, list.count, list.items.data(), 0);
            ASSERT_EQ(a, b) << "kind " << list.kind;
        }
    }
    ExpectSameStrings(kept.strings, looked.strings);
    ExpectSameKeys(kept.namedRefs, looked.namedRefs, "named reference");
    ExpectSameKeys(*kept.points, *looked.points, "point");
    // The lists went through many states: the check saw new values, not only the first ones.
    EXPECT_GT(kept.points->Count(), 40);
    EXPECT_GT(kept.namedRefs.Count(), 40);
}

// A pair of points is also met at another place: the same two points as points 1 and 2 of one
// item (interned point 2 first) and as points 3 and 4 of another or the same item (point 3
// first), and at an item address that has not shown it. Each must take the ids of its own
// points, whatever the order in which the pair first got them.
TEST(DrawListEncoder, APairOfPointsMetElsewhereTakesTheIdsOfItsOwnPoints) {
    const int size = draw_list::ItemSize(5);
    const auto putPoint = [](uint8_t* at, int32_t x, int32_t y) {
        EncodeI32(at, x);
        EncodeI32(at + 4, y);
        EncodeI32(at + 8, 1);
    };
    // Points a and b: item 0 shows (a, b) as points 1, 2 and as points 3, 4; item 1 shows
    // (b, a) as points 1, 2 and (a, b) as points 3, 4; item 2 shows (a, b) as points 1, 2.
    std::vector<uint8_t> items(static_cast<size_t>(3) * size);
    const int32_t a = 40;
    const int32_t b = -70;
    for (int i = 0; i < 3; ++i) {
        uint8_t* item = items.data() + static_cast<size_t>(i) * size;
        std::snprintf(reinterpret_cast<char*>(item + draw_list::kItemName),
                      draw_list::kItemNameSize, "unit");
        putPoint(item + draw_list::kItemPoint1, i == 1 ? b : a, 0);
        putPoint(item + draw_list::kItemPoint2, i == 1 ? a : b, 0);
        putPoint(item + draw_list::kItemPoint3, a, 0);
        putPoint(item + draw_list::kItemPoint4, b, 0);
    }
    Side kept;
    Side looked;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each item alone first (its own list at its own address), then all three together.
        for (int i = 0; i < 3; ++i) {
            const uint8_t* item = items.data() + static_cast<size_t>(i) * size;
            ASSERT_EQ(kept.Encode(5, 1, item, 1), looked.Encode(5, 1, item, 0)) << "item " << i;
        }
        ASSERT_EQ(kept.Encode(5, 3, items.data(), 1), looked.Encode(5, 3, items.data(), 0));
    }
    ExpectSameKeys(*kept.points, *looked.points, "point");
    EXPECT_EQ(kept.points->Count(), 2);
}

}  // namespace
}  // namespace yq
