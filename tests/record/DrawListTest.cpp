// Draw-list encoding: the records of every kind, the order in which names, named references
// and points get their ids, and the size limits of one list.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"

namespace yq::rectest {
namespace {

// The table entries as the file stores them.
template <size_t N>
std::array<uint8_t, N> Entry(const ByteBuilder& bytes) {
    // The array starts zeroed, so a builder with fewer than N bytes leaves zeros at the end. The
    // copy takes whatever the builder holds, so the fields given must add up to N at most.
    std::array<uint8_t, N> entry{};
    std::copy(bytes.Get().begin(), bytes.Get().end(), entry.begin());
    return entry;
}

// Six bytes for x and y together and two for z make the eight of a table entry.
std::array<uint8_t, 8> PackedPoint(int32_t x, int32_t y, int32_t z) {
    return Entry<8>(ByteBuilder().XY(x, y).U16(static_cast<unsigned>(z)));
}

// Four bytes of value, three single bytes and the two-byte string id of the name make nine. b3 is
// the low byte of field 3, the only part of that field the reference keeps.
std::array<uint8_t, 9> NamedRef(int32_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint16_t name) {
    return Entry<9>(ByteBuilder().I32(value).U8(b1).U8(b2).U8(b3).U16(name));
}

Bytes Raw(std::initializer_list<uint8_t> bytes) {
    return Bytes(bytes);
}

// The ids expected below depend on the order of the commands and on the order within an item, so
// moving or adding an item renumbers the tables and the records together. Each encoded kind is
// recorded once, then the kinds copied as raw bytes, then lists that must leave no trace.
TEST_F(RecorderTest, DrawListsOfEveryKindEncodeWithTheirInterningOrder) {
    // Point 2 is interned before point 1: (4, 5, 6) gets id 1 and (1, 2, 3) id 2, so the record
    // starts with 2, 1. Of the item byte 0x1234 only 0x34 is recorded.
    const HostItem a = HostItem(3)
                           .Noise()
                           .Point(1, 1, 2, 3)
                           .Point(2, 4, 5, 6)
                           .Ref(0x11223344, 5, 6, 0x0007)
                           .Name("sword")
                           .ItemByte(0x1234)
                           .Kind3Value(-2);
    // Equal reference fields but for the high byte of field 3 (not kept): the same reference.
    const HostItem b = HostItem(3)
                           .Noise()
                           .Point(1, 4, 5, 6)
                           .Point(2, 16777217, -1, 70000)
                           .Ref(0x11223344, 5, 6, 0x0107)
                           .Name("sword")
                           .Kind3Value(9);
    // Kind 6 ignores the kind-3 value: both items encode alike.
    HostItem f = HostItem(6)
                     .Noise()
                     .Point(1, 1, 2, 3)
                     .Point(2, 4, 5, 6)
                     .Ref(0x11223344, 5, 6, 0x0007)
                     .Name("sword")
                     .ItemByte(0x1234)
                     .Kind3Value(7);
    HostItem g = f;
    g.Kind3Value(0);
    // The second pair holds both ends of the signed 24-bit range. The 70000 of the first pair fits
    // in 24 bits and stays whole, unlike the 70000 used as a point's z in item b.
    const HostItem c = HostItem(4)
                           .Noise()
                           .Point(1, 0, 0, -1)
                           .Point(2, 0, 0, 1)
                           .Ref(256, 0, 0, 0)
                           .Name("shield")
                           .ItemByte(0x01FF)
                           .XY(1, -1, 70000)
                           .XY(2, 8388607, -8388608);
    // Mixes known and new points: point 2 is id 2 from the first list and point 3 is id 4 from
    // item c, while point 1 gets 6 and point 4 gets 7. The name is shared with item c, but the
    // value differs, so the reference is a new one.
    const HostItem d = HostItem(5)
                           .Noise()
                           .Point(1, 7, 7, 7)
                           .Point(2, 1, 2, 3)
                           .Point(3, 0, 0, 1)
                           .Point(4, 8, 8, 8)
                           .Ref(1, 0, 0, 0)
                           .Name("shield")
                           .XY(1, 1, 2)
                           .XY(2, 3, 4);
    // Both points are equal, so one new id, 8, must appear twice in the record.
    const HostItem e = HostItem(7)
                           .Noise()
                           .Point(1, 9, 9, 9)
                           .Point(2, 9, 9, 9)
                           .Ref(-1, 1, 2, 0x00FF)
                           .Name("bow")
                           .ItemByte(2)
                           .XY(1, 5, -5)
                           .Value(1, 10)
                           .Value(2, 20)
                           .Value(3, 30)
                           .Value(4, 40)
                           .Value(5, -50);
    const Bytes list3 = Concat({a, b});
    const Bytes list6 = Concat({f, g});
    const Bytes list4 = Concat({c});
    const Bytes list5 = Concat({d});
    const Bytes list7 = Concat({e});
    // Sized for the largest copied list, two items of 44 bytes. The bytes run from 1 to 88 without
    // repeating, so a shifted or shortened copy would show.
    Bytes copied(2 * 44);
    for (size_t i = 0; i < copied.size(); ++i)
        copied[i] = static_cast<uint8_t>(i + 1);

    replay->StartRecord("lists", 0);
    replay->RecordCommand(0, 12, "nups", 2, 3, list3.data(), "list3");
    replay->RecordCommand(0, 12, "nup", 2, 6, list6.data());
    replay->RecordCommand(3, 11, "nupb", 1, 4, list4.data(), 0);
    replay->RecordCommand(3, 11, "nupb", 1, 5, list5.data(), 1);
    replay->RecordCommand(6, 12, "nups", 1, 7, list7.data(), "list7");
    struct CopiedKind {
        // The size is that of the whole list, count times the item size, as in 3 * 28 = 84 for
        // kind 8.
        int kind;
        int count;
        size_t size;
    };
    const std::vector<CopiedKind> copiedKinds = {
        {0, 2, 32}, {1, 1, 28}, {2, 2, 56}, {8, 3, 84}, {9, 2, 88}};
    for (const CopiedKind& k : copiedKinds)
        replay->RecordCommand(9, 11, "nupb", k.count, k.kind, copied.data(), 0);
    // Refused lists record nothing.
    replay->RecordCommand(9, 11, "nupb", 1, 10, copied.data(), 0);
    // This list is valid but for its count of 0. The refusals go to group 9 like the copied lists,
    // so the final comparison of that group fails if one of them leaves a block.
    replay->RecordCommand(9, 11, "nupb", 0, 3, list3.data(), 0);
    replay->RecordCommand(9, 12, "nup", -1, 0, copied.data());
    replay->RecordCommand(9, 12, "nu", 1, 0);  // no items
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);

    // Strings: sword 1, list3 2 (the list's names come first), shield 3, bow 4, list7 5.
    const std::vector<std::pair<uint16_t, std::string>> strings = {
        {4, "bow"}, {2, "list3"}, {5, "list7"}, {1, "sword"}, {3, "shield"}};
    // The expected order is by length first and then by bytes, not by id: "bow" has three letters,
    // the next three strings have five, and "shield" has six.
    EXPECT_EQ(image.strings.entries, strings);

    // Points in order of first appearance: (4,5,6) 1, (1,2,3) 2, (1,-1,4464) 3 [x and z cut],
    // (0,0,1) 4, (0,0,-1) 5, (7,7,7) 6, (8,8,8) 7, (9,9,9) 8. Written in packed-point order.
    const std::vector<std::pair<uint16_t, std::array<uint8_t, 8>>> points = {
        {5, PackedPoint(0, 0, -1)},    {4, PackedPoint(0, 0, 1)}, {2, PackedPoint(1, 2, 3)},
        {3, PackedPoint(1, -1, 4464)}, {1, PackedPoint(4, 5, 6)}, {6, PackedPoint(7, 7, 7)},
        {7, PackedPoint(8, 8, 8)},     {8, PackedPoint(9, 9, 9)}};
    // A single bank needs a single point table, so the ids run on across the groups 0 to 9.
    ASSERT_EQ(image.points.size(), 1u);
    EXPECT_EQ(image.points[0].entries, points);

    // Named references 1..4, written as nine raw bytes in byte order (value 256 before 1).
    const std::vector<std::pair<uint16_t, std::array<uint8_t, 9>>> refs = {
        {2, NamedRef(256, 0, 0, 0, 3)},
        {3, NamedRef(1, 0, 0, 0, 3)},
        {1, NamedRef(0x11223344, 5, 6, 7, 1)},
        {4, NamedRef(-1, 1, 2, 0xFF, 4)}};
    EXPECT_EQ(image.namedRefs.entries, refs);

    // The part common to the encoded kinds takes 11 bytes: the ids of point 1, point 2 and the
    // named reference, the low item byte, and four bytes that hold the kind-3 value or, for other
    // kinds, 0.
    const Bytes recA = ByteBuilder().U16(2).U16(1).U16(1).U8(0x34).I32(-2).Get();
    const Bytes recB = ByteBuilder().U16(1).U16(3).U16(1).U8(0).I32(9).Get();
    const Bytes recF = ByteBuilder().U16(2).U16(1).U16(1).U8(0x34).I32(0).Get();
    // A 24-bit coordinate is stored as its high byte followed by the low two bytes, lower one
    // first: 70000 is 0x011170 and becomes 01 70 11.
    const Bytes recC = ByteBuilder()
                           .U16(5)
                           .U16(4)
                           .U16(2)
                           .U8(0xFF)
                           .I32(0)
                           .Raw(Raw({0xFF, 0xFF, 0xFF, 0x01, 0x70, 0x11}))
                           .Raw(Raw({0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x00}))
                           .Get();
    // The ids of points 3 and 4 come last, after both coordinate pairs, not beside those of points
    // 1 and 2.
    const Bytes recD = ByteBuilder()
                           .U16(6)
                           .U16(2)
                           .U16(3)
                           .U8(0)
                           .I32(0)
                           .Raw(Raw({0, 1, 0, 0, 2, 0}))
                           .Raw(Raw({0, 3, 0, 0, 4, 0}))
                           .U16(4)
                           .U16(7)
                           .Get();
    const Bytes recE = ByteBuilder()
                           .U16(8)
                           .U16(8)
                           .U16(4)
                           .U8(2)
                           .I32(0)
                           .Raw(Raw({0, 5, 0, 0xFF, 0xFB, 0xFF}))
                           .I32(10)
                           .I32(20)
                           .I32(30)
                           .I32(40)
                           .I32(-50)
                           .Get();
    // These check the expected records themselves: 11 + 6 + 6 = 23, two more point ids make 27,
    // and 11 + 6 + 5 * 4 = 37.
    EXPECT_EQ(recC.size(), 23u);
    EXPECT_EQ(recD.size(), 27u);
    EXPECT_EQ(recE.size(), 37u);

    // The prefix is count, kind and the command's last argument. Commands of type 12 store that as
    // a two-byte string id, 0 when no string is given, and those of type 11 as a single byte.
    EXPECT_EQ(bank.GroupBlocks(0),
              (std::vector<Bytes>{ByteBuilder().U8(2).U8(3).U16(2).Raw(recA).Raw(recB).Block(),
                                  ByteBuilder().U8(2).U8(6).U16(0).Raw(recF).Raw(recF).Block()}));
    EXPECT_EQ(bank.GroupBlocks(3),
              (std::vector<Bytes>{ByteBuilder().U8(1).U8(4).U8(0).Raw(recC).Block(),
                                  ByteBuilder().U8(1).U8(5).U8(1).Raw(recD).Block()}));
    EXPECT_EQ(bank.GroupBlocks(6),
              (std::vector<Bytes>{ByteBuilder().U8(1).U8(7).U16(5).Raw(recE).Block()}));
    std::vector<Bytes> copiedBlocks;
    for (const CopiedKind& k : copiedKinds) {
        const Bytes raw(copied.begin(), copied.begin() + static_cast<std::ptrdiff_t>(k.size));
        copiedBlocks.push_back(ByteBuilder()
                                   .U8(static_cast<uint32_t>(k.count))
                                   .U8(static_cast<uint32_t>(k.kind))
                                   .U8(0)
                                   .Raw(raw)
                                   .Block());
    }
    EXPECT_EQ(bank.GroupBlocks(9), copiedBlocks);
}

TEST_F(RecorderTest, DrawListSizeLimits) {
    // Identical zero items: every list interns one name, one reference and one point.
    static Bytes items(1862 * 212);
    struct Case {
        int kind;
        int count;
        unsigned expected;
    };
    // The accepted sizes reach 20480 bytes and the first refused ones lie just above: kind 0 takes
    // 1280 * 16 = 20480, while kind 3 takes 1861 * 11 = 20471 but not 1862 * 11 = 20482. Kinds
    // outside 0 to 9 and counts below 1 give 0.
    const std::vector<Case> cases = {
        {0, 1280, 20480}, {0, 1281, 0}, {1, 731, 20468},  {2, 732, 0},       {8, 731, 20468},
        {9, 465, 20460},  {9, 466, 0},  {3, 1861, 20471}, {3, 1862, 0},      {6, 1861, 20471},
        {4, 890, 20470},  {4, 891, 0},  {5, 758, 20466},  {5, 759, 0},       {7, 553, 20461},
        {7, 554, 0},      {10, 1, 0},   {-1, 1, 0},       {0, -1, 0},        {0, 0, 0},
        {3, 0, 0},        {9, 0, 0},    {3, 1, 11},       {0x7FFFFFFF, 1, 0}};
    // The encoder is called directly, with no recording started; its result is the encoded length,
    // or 0 for a refused list.
    K2DREC* rec = Recorder();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " count " << c.count);
        EXPECT_EQ(rec->EncodeDrawList(c.kind, c.count, items.data()), c.expected);
    }
    EXPECT_EQ(rec->EncodeDrawList(0, 1, nullptr), 0u);
    // This count must be refused before the items are read, since the buffer ends after 1862 * 212
    // bytes. Its encoded size, 11 times the count, does not fit in 32 bits either.
    EXPECT_EQ(rec->EncodeDrawList(3, 0x7FFFFFFF, items.data()), 0u);
    // Checked after the whole run: later lists must find the values of the first encoded one
    // instead of adding entries.
    EXPECT_EQ(rec->strings.Count(), 1);
    EXPECT_EQ(rec->namedRefs.Count(), 1);
    EXPECT_EQ(rec->curPoints->Count(), 1);
}

}  // namespace
}  // namespace yq::rectest
