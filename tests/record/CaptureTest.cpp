// Capture through the facade, checked in the packed file: the block of every type, the letter
// rules, the ticks a type is sampled on, frame groups and id order.
#include <functional>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"

namespace yq::rectest {
namespace {

// Host layout of the type-13 parameter block (32 bytes, natural alignment).
Bytes Params13(int32_t a, int32_t b, int32_t c, uint16_t d, uint16_t e, int32_t f, int32_t g,
               uint16_t h, int32_t i) {
    // The fields fill offsets 0 to 23 without gaps and h sits at 24; the zero 16-bit value after h
    // is the alignment padding that puts i at offset 28 and makes the block 32 bytes. Without it i
    // would be read from the wrong place.
    return ByteBuilder()
        .I32(a)
        .I32(b)
        .I32(c)
        .U16(d)
        .U16(e)
        .I32(f)
        .I32(g)
        .U16(h)
        .U16(0)
        .I32(i)
        .Get();
}

// One row of the table below. `record` runs while the recording is open and `expected` runs after
// the file has been read back, because the text ids it needs are looked up in that file. Texts
// shared between rows keep the id of their first use, so a row asks for an id by text and does not
// assume a number.
struct CaptureCase {
    const char* name;
    // Compared once per listed id, so it has no effect in a row whose group stays empty; the last
    // row can therefore hold 0.
    int type;  // the type of every command the group lists
    // Records at `tick` (a multiple of 3); the case owns frame group `tick`.
    std::function<void(IYQReplay*, int tick)> record;
    // The blocks group `tick` must list, in order.
    std::function<std::vector<Bytes>(const ReplayImage&)> expected;
};

// All rows share one recording and one file. Row i records at tick 3 * (i + 1), so the first owns
// group 3, the second group 6, and a row may also use the two ticks after its own without reaching
// the next row's group.
TEST_F(RecorderTest, EveryTypeIsRecordedWithItsBlockLayout) {
    // The buffers are static because the lambdas in the table capture nothing and still have to
    // name them. The 16-bit values have different high and low bytes, so the packed form shows
    // which byte was kept.
    static const Bytes params = Params13(0x01020304, -2, 3, 0x1234, 0xABCD, 5, -6, 0x0102, 0x0304);
    // Longer than the 18432-byte data field of type 21, so a length of 20000 is true of the source
    // and still has to be cut.
    static Bytes data21(20000);
    static Bytes items16(16);
    static Bytes items16x2(32);
    // Bytes 0xA0 to 0xBF, with no value repeated: the second 16-byte item cannot be mistaken for
    // the first.
    for (size_t i = 0; i < items16x2.size(); ++i)
        items16x2[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t i = 0; i < items16.size(); ++i)
        items16[i] = static_cast<uint8_t>(0x30 + i);
    // The pattern wraps at 256 and starts 1, 8, 15, so copied data differs from zero fill from its
    // first byte on.
    for (size_t i = 0; i < data21.size(); ++i)
        data21[i] = static_cast<uint8_t>(i * 7 + 1);

    const std::vector<CaptureCase> cases = {
        {"type 1, all letters", 1,
         [](IYQReplay* r, int t) { r->RecordCommand(t, 1, "whnp", 10, -20, 0x12345, "hero"); },
         [](const ReplayImage& im) {
             // The third argument, 0x12345, is stored in a 16-bit field and loses its top digit.
             return std::vector<Bytes>{
                 ByteBuilder().I32(10).I32(-20).U16(0x2345).U16(im.StringId("hero")).Block()};
         }},
        {"type 1, unknown letter takes no argument, absent letters are 0", 1,
         [](IYQReplay* r, int t) { r->RecordCommand(t, 1, "qpw", "ann", 5); },
         [](const ReplayImage& im) {
             // The unknown q comes first on purpose: had it taken an argument, p would have
             // received 5 instead of the text pointer.
             return std::vector<Bytes>{
                 ByteBuilder().I32(5).I32(0).U16(0).U16(im.StringId("ann")).Block()};
         }},
        {"type 11: unknown letters take no argument, a repeated letter takes another", 11,
         [](IYQReplay* r, int t) {
             // The arguments pair up as n=1, u=0, p=items16, b=7, b=0x1FE, with q and x skipped.
             // The second b replaces the first and is cut to its low byte, 0xFE.
             r->RecordCommand(t, 11, "nquxpbb", 1, 0, items16.data(), 7, 0x1FE);
         },
         [](const ReplayImage&) {
             return std::vector<Bytes>{ByteBuilder().U8(1).U8(0).U8(0xFE).Raw(items16).Block()};
         }},
        {"type 12: i and m take an argument each and ignore it, unknown letters take none", 12,
         [](IYQReplay* r, int t) {
             r->RecordCommand(t, 12, "imnqups", 111, 222, 2, 0, items16x2.data(), "menu");
             // The later n wins, so the count is 1, not 9. A count of 9 would mean 144 bytes of
             // 16-byte items from a buffer of 32.
             r->RecordCommand(t, 12, "nnmupsw", 9, 1, 333, 0, items16x2.data(), "menu");
         },
         [](const ReplayImage& im) {
             const uint16_t menu = im.StringId("menu");
             // With a count of 1 the list stops after its first 16 bytes, although the buffer
             // holds a second item.
             const Bytes one(items16x2.begin(), items16x2.begin() + 16);
             return std::vector<Bytes>{ByteBuilder().U8(2).U8(0).U16(menu).Raw(items16x2).Block(),
                                       ByteBuilder().U8(1).U8(0).U16(menu).Raw(one).Block()};
         }},
        {"type 13, parameter block packed, length from the text", 13,
         [](IYQReplay* r, int t) {
             // No c is passed, so the text length has to come from "title". The count and l are
             // wider than their fields: 0x1FF is stored as 0xFF and 0x10005 as 5.
             r->RecordCommand(t, 13, "npls", 0x1FF, params.data(), 0x10005, "title");
         },
         [](const ReplayImage& im) {
             // Packing turns the 32 host bytes into 24: d, e, h and i keep their low byte each,
             // and the padding after h goes. For example e = 0xABCD leaves 0xCD, and the 32-bit i
             // = 0x0304 leaves 0x04.
             const Bytes packed = ByteBuilder()
                                      .I32(0x01020304)
                                      .I32(-2)
                                      .I32(3)
                                      .U8(0x34)
                                      .U8(0xCD)
                                      .I32(5)
                                      .I32(-6)
                                      .U8(0x02)
                                      .U8(0x04)
                                      .Get();
             // The two fives have different sources: the first is the measured length of "title",
             // the second is l cut to 16 bits.
             return std::vector<Bytes>{ByteBuilder()
                                           .U8(0xFF)
                                           .Raw(packed)
                                           .U16(5)
                                           .U16(5)
                                           .U16(im.StringId("title"))
                                           .Block()};
         }},
        {"type 13, explicit length takes the first c bytes; no parameter block gives zeros", 13,
         [](IYQReplay* r, int t) { r->RecordCommand(t, 13, "cs", 3, "abcdef"); },
         [](const ReplayImage& im) {
             // The text is cut before it is interned, so the file's string table is asked for
             // "abc" and not for the whole argument.
             return std::vector<Bytes>{
                 ByteBuilder().U8(0).Zeros(24).U16(3).U16(0).U16(im.StringId("abc")).Block()};
         }},
        {"type 13 off the sampling tick records nothing", 13,
         [](IYQReplay* r, int t) { r->RecordCommand(t + 1, 13, "cs", 3, "abcdef"); },
         [](const ReplayImage&) { return std::vector<Bytes>{}; }},
        {"type 14, all letters", 14,
         [](IYQReplay* r, int t) {
             // c is 0 here, which counts as no length given: the block must hold 6, the length of
             // "abcdef". The values for l and z exceed 16 bits to show the cut, 0x10001 to 1 and
             // 0x2FFFF to 0xFFFF.
             r->RecordCommand(t, 14, "ncxyolzbp", 0x107, 0, -5, 6, -7, 0x10001, 0x2FFFF, -9,
                              "abcdef");
         },
         [](const ReplayImage& im) {
             return std::vector<Bytes>{ByteBuilder()
                                           .U8(7)
                                           .U16(6)
                                           .I32(-5)
                                           .I32(6)
                                           .I32(-7)
                                           .U16(1)
                                           .U16(0xFFFF)
                                           .I32(-9)
                                           .U16(im.StringId("abcdef"))
                                           .Block()};
         }},
        {"type 14, only a text: its length is stored", 14,
         [](IYQReplay* r, int t) { r->RecordCommand(t, 14, "p", "hello"); },
         [](const ReplayImage& im) {
             // The 20 zero bytes are the fields of the absent letters: x, y and o with four bytes
             // each, l and z with two each, and b with four.
             return std::vector<Bytes>{
                 ByteBuilder().U8(0).U16(5).Zeros(20).U16(im.StringId("hello")).Block()};
         }},
        {"type 14, no text and no length: length 0 and id 0", 14,
         [](IYQReplay* r, int t) { r->RecordCommand(t, 14, "x", 4); },
         [](const ReplayImage&) {
             // The 18 zeros cover y, o, l, z, b and the text id, which stays 0 because no text was
             // passed.
             return std::vector<Bytes>{ByteBuilder().U8(0).U16(0).I32(4).Zeros(18).Block()};
         }},
        {"type 14, a text longer than 65,535 bytes: length and string both cut", 14,
         [](IYQReplay* r, int t) {
             static const std::string big(70000, 'q');
             // The two calls reach the limit by different ways, a length passed as c and a length
             // measured from the text. Both must stop at 65535; merely dropping the high bits of
             // 70000 would store 4464.
             r->RecordCommand(t, 14, "cp", 70000, big.c_str());
             r->RecordCommand(t, 14, "p", big.c_str());
         },
         [](const ReplayImage& im) {
             // The id is looked up by the text of 65535 characters, which checks that the interned
             // string was cut to the same length as the stored number.
             const Bytes block = ByteBuilder()
                                     .U8(0)
                                     .U16(0xFFFF)
                                     .Zeros(20)
                                     .U16(im.StringId(std::string(65535, 'q')))
                                     .Block();
             return std::vector<Bytes>{block, block};
         }},
        {"type 14 off the sampling tick records nothing", 14,
         [](IYQReplay* r, int t) { r->RecordCommand(t + 1, 14, "p", "hello"); },
         [](const ReplayImage&) { return std::vector<Bytes>{}; }},
        {"type 17, and the letter rules: unknown letters skipped, a repeated letter wins", 17,
         [](IYQReplay* r, int t) {
             // The three calls use all three ticks of the group and all are expected back: type 17
             // is not limited to the sampling tick as types 11, 13, 14 and 21 are.
             r->RecordCommand(t, 17, "xyz", 1, 2, 3);
             r->RecordCommand(t + 1, 17, "xqy", 1, 2);
             r->RecordCommand(t + 2, 17, "xx", 1, 2);
         },
         [](const ReplayImage&) {
             return std::vector<Bytes>{ByteBuilder().I32(1).I32(2).I32(3).Block(),
                                       ByteBuilder().I32(1).I32(2).I32(0).Block(),
                                       ByteBuilder().I32(2).I32(0).I32(0).Block()};
         }},
        {"type 20, b zero-extended from its low byte", 20,
         [](IYQReplay* r, int t) { r->RecordCommand(t + 1, 20, "eb", -1, 0x1FF); },
         [](const ReplayImage&) {
             // The low byte 0xFF becomes 255 in the 32-bit field. Sign extension would give -1
             // there, the value that e holds.
             return std::vector<Bytes>{ByteBuilder().I32(-1).I32(0xFF).Block()};
         }},
        {"type 21: data, zero fill, a length above the field cut, a negative one copying nothing",
         21,
         [](IYQReplay* r, int t) {
             r->RecordCommand(t, 21, "xylp", 4, 5, 3, data21.data());
             r->RecordCommand(t, 21, "xylp", 6, 7, 20000, data21.data());
             // The negative length affects the data alone: the command is still recorded, with its
             // x and y and a field full of zeros.
             r->RecordCommand(t, 21, "xylp", 8, 9, -5, data21.data());
             r->RecordCommand(t + 2, 21, "xylp", 1, 1, 3, data21.data());  // not sampled
         },
         [](const ReplayImage&) {
             const Bytes head(data21.begin(), data21.begin() + 3);
             const Bytes full(data21.begin(), data21.begin() + 18432);
             // The data field is 18432 bytes in all three blocks, whatever length was passed, so 3
             // copied bytes leave 18429 zeros.
             return std::vector<Bytes>{ByteBuilder().I32(4).I32(5).Raw(head).Zeros(18429).Block(),
                                       ByteBuilder().I32(6).I32(7).Raw(full).Block(),
                                       ByteBuilder().I32(8).I32(9).Zeros(18432).Block()};
         }},
        {"type 22: only the first letter counts", 22,
         [](IYQReplay* r, int t) {
             r->RecordCommand(t, 22, "f", "font");
             // The n decides the block and the text after it is not used, so the expected text id
             // is 0.
             r->RecordCommand(t, 22, "nf", 5, "ignored");
             r->RecordCommand(t, 22, "v", 9);
             r->RecordCommand(t, 22, "b", 0x1FF);
             r->RecordCommand(t, 22, "");
         },
         [](const ReplayImage& im) {
             // The fields are text id, n, v and b, in that order. Each call fills at most one of
             // them and the rest stay zero.
             return std::vector<Bytes>{
                 ByteBuilder().U16(im.StringId("font")).I32(0).I32(0).U8(0).Block(),
                 ByteBuilder().U16(0).I32(5).I32(0).U8(0).Block(),
                 ByteBuilder().U16(0).I32(0).I32(9).U8(0).Block(),
                 ByteBuilder().U16(0).I32(0).I32(0).U8(0xFF).Block(),
                 ByteBuilder().U16(0).I32(0).I32(0).U8(0).Block()};
         }},
        {"type 23: the format is not read, the first argument is the text", 23,
         [](IYQReplay* r, int t) {
             r->RecordCommand(t, 23, "nn", "say");
             r->RecordCommand(t, 23, nullptr, "shout");
             // A null text does not drop the call; it is recorded with text id 0.
             r->RecordCommand(t, 23, "", static_cast<const char*>(nullptr));
         },
         [](const ReplayImage& im) {
             return std::vector<Bytes>{ByteBuilder().U16(im.StringId("say")).Block(),
                                       ByteBuilder().U16(im.StringId("shout")).Block(),
                                       ByteBuilder().U16(0).Block()};
         }},
        {"type 24: only the first letter counts, b zero-extended", 24,
         [](IYQReplay* r, int t) {
             // The b comes first, so the 3 meant for n is ignored and its field stays 0.
             r->RecordCommand(t, 24, "bn", 0x1FF, 3);
             r->RecordCommand(t, 24, "f", "font");
             r->RecordCommand(t, 24, "n", 8);
         },
         [](const ReplayImage& im) {
             return std::vector<Bytes>{ByteBuilder().U16(0).I32(0).I32(0xFF).Block(),
                                       ByteBuilder().U16(im.StringId("font")).I32(0).I32(0).Block(),
                                       ByteBuilder().U16(0).I32(8).I32(0).Block()};
         }},
        {"type 25 repeated: one command listed twice; a null format is fine", 25,
         [](IYQReplay* r, int t) {
             r->RecordCommand(t, 25, "");
             r->RecordCommand(t + 1, 25, nullptr);
         },
         [](const ReplayImage&) {
             // The block has no fields, just its size word, and that word counts its own two
             // bytes. Both calls give the same block, hence one command listed twice.
             return std::vector<Bytes>{Bytes{2, 0}, Bytes{2, 0}};
         }},
        {"types without a handler, types out of range, negative ticks, null formats", 0,
         [](IYQReplay* r, int t) {
             // The calls are made on a sampling tick, so sampling cannot be what drops them.
             for (int type : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 18, 19, 26, -1})
                 r->RecordCommand(t, type, "xyz", 1, 2, 3);
             // The tick is a multiple of 3 and the type is recorded on any tick, which leaves the
             // sign as the reason for the drop.
             r->RecordCommand(-3, 17, "xyz", 1, 2, 3);
             // Types 23 and 25 are left out because they do not read their format and record with
             // a null one, as their own rows show.
             for (int type : {1, 13, 14, 17, 20, 21, 22, 24})
                 r->RecordCommand(t, type, nullptr, 1, 2, 3);
         },
         [](const ReplayImage&) { return std::vector<Bytes>{}; }},
    };

    replay->StartRecord("capture", 77);
    ASSERT_EQ(replay->GetReplayState(), RS_RECORDING);
    // Rows run in rising tick order. The id check at the end depends on this: it walks the groups
    // in ascending order and takes that for the order of the calls.
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].record(replay, 3 * static_cast<int>(i + 1));
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;

    EXPECT_TRUE(image.magicOk);
    EXPECT_EQ(image.version, 14);
    // The text field is read up to its first zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), "capture");
    EXPECT_EQ(image.value, 77);
    EXPECT_EQ(image.bankCount, 1);
    EXPECT_EQ(image.captureMark, 3);
    EXPECT_TRUE(image.v14AreaClean);
    // Stops the test before the access to the first bank below, which would be out of range in a
    // file without banks.
    ASSERT_EQ(image.banks.size(), 1u);
    const BankSection& bank = image.banks[0];

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int32_t group = 3 * static_cast<int32_t>(i + 1);
        // A row that expects nothing passes when its group does not exist, since no blocks are
        // then found for it.
        EXPECT_EQ(bank.GroupBlocks(group), cases[i].expected(image));
        // Group gives null when nothing was listed under that tick, and the type check is skipped
        // for such a row.
        if (const std::vector<uint16_t>* ids = bank.Group(group)) {
            for (uint16_t id : *ids) {
                ASSERT_NE(bank.ById(id), nullptr);
                // The type is kept in the command's entry and not in its block, so comparing
                // blocks alone would miss a command stored under the wrong type.
                EXPECT_EQ(bank.ById(id)->type, cases[i].type);
            }
        }
    }
    // Only the cases' groups exist (nothing landed in a group of its own).
    for (const auto& [group, ids] : bank.groups)
        EXPECT_TRUE(group % 3 == 0 && group >= 3 && group <= 3 * static_cast<int>(cases.size()))
            << group;

    // Ids are handed out in order of first appearance (groups walk in call order here), and an
    // entry's type byte is the command's type.
    uint16_t next = 1;
    for (const auto& [group, ids] : bank.groups) {
        for (uint16_t id : ids) {
            // An id is either a repeat, below next, or the first sight of a command, equal to
            // next. The sequence 1, 2, 2, 3 passes, while 1, 3 fails at the 3.
            ASSERT_LE(id, next) << "group " << group;
            if (id == next) ++next;
        }
    }
    // next ends one above the highest id seen, so equality means that every command in the bank is
    // listed by some group.
    EXPECT_EQ(static_cast<size_t>(next - 1), bank.commands.size());
}

TEST_F(RecorderTest, FrameGroupsCollectThreeTicksAndKeepCallOrder) {
    replay->StartRecord("groups", 0);
    // The first call gets id 1 although its group is the last in the file: ids follow the calls,
    // not the ticks.
    replay->RecordCommand(7, 17, "xyz", 1, 2, 3);  // group 6
    replay->RecordCommand(3, 25, "");
    replay->RecordCommand(4, 25, "");
    replay->RecordCommand(5, 24, "n", 1);
    replay->RecordCommand(6, 24, "n", 2);
    replay->RecordCommand(8, 25, "");
    // Tick 2 belongs to group 0. The command equals the one recorded at tick 5, so group 0 lists
    // the existing id 3 and no new entry is made.
    replay->RecordCommand(2, 24, "n", 1);  // an earlier group after later ones
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    // Ids: 17 -> 1, 25 -> 2, 24(1) -> 3, 24(2) -> 4. Groups ascend in the file.
    const std::vector<std::pair<int32_t, std::vector<uint16_t>>> expected = {
        {0, {3}}, {3, {2, 2, 3}}, {6, {1, 4, 2}}};
    // Within a group the calls keep their order even against the ticks: group 6 lists tick 7 (id
    // 1), then tick 6 (id 4), then tick 8 (id 2).
    EXPECT_EQ(bank.groups, expected);
    // Seven calls leave four commands, because type 25 was recorded three times and type 24 with n
    // = 1 twice.
    ASSERT_EQ(bank.commands.size(), 4u);
    // The command entries follow the table's key order: type, then size, then the bytes.
    std::vector<uint8_t> types;
    for (const CommandEntry& entry : bank.commands)
        types.push_back(entry.type);
    // In id order the types would read 17, 25, 24, 24; type 25 moves to the end because entries
    // are sorted by key.
    EXPECT_EQ(types, (std::vector<uint8_t>{17, 24, 24, 25}));
    // The two type-24 blocks have the same size, so their bytes decide, and n = 1 comes before n =
    // 2.
    EXPECT_EQ(bank.commands[1].id, 3);
    EXPECT_EQ(bank.commands[2].id, 4);
}

TEST_F(RecorderTest, StringsAreWrittenInKeyOrderWithFirstAppearanceIds) {
    replay->StartRecord("strings", 0);
    replay->RecordCommand(0, 23, "", "b");
    replay->RecordCommand(0, 23, "", "a");
    replay->RecordCommand(0, 23, "", "cc");
    replay->RecordCommand(0, 23, "", "");
    // Already in the table: this call must reuse id 2 and add no entry.
    replay->RecordCommand(0, 23, "", "a");
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    // Sorted by text while the ids keep the order of the calls, so "a" stands before "b" with the
    // higher id.
    const std::vector<std::pair<uint16_t, std::string>> expected = {
        {4, ""}, {2, "a"}, {1, "b"}, {3, "cc"}};
    EXPECT_EQ(image.strings.entries, expected);
    // The last command listed is the second "a", and its block holds the id given to the first.
    EXPECT_EQ(image.banks.at(0).GroupBlocks(0).back(), ByteBuilder().U16(2).Block());
}

TEST_F(RecorderTest, TypeElevenFollowsItsOptionAndTheSamplingTick) {
    static const uint8_t items[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    replay->StartRecord("eleven", 0);
    // Each call passes a different b, so a block that turns up in the file can be traced to its
    // call.
    replay->RecordCommand(3, 11, "nupb", 1, 0, items, 0x1AB);
    replay->RecordCommand(4, 11, "nupb", 1, 0, items, 1);  // not sampled
    replay->SetRecordOption(11, 0);                        // takes effect while recording
    // Tick 6 is a sampling tick, so the option alone keeps this call out.
    replay->RecordCommand(6, 11, "nupb", 1, 0, items, 2);
    replay->SetRecordOption(11, 1);
    replay->RecordCommand(9, 11, "nupb", 1, 0, items, 3);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    const Bytes list(items, items + 16);
    // Tick 4 falls in this group too; the single block with 0xAB shows that the call made there
    // was not listed.
    EXPECT_EQ(bank.GroupBlocks(3),
              (std::vector<Bytes>{ByteBuilder().U8(1).U8(0).U8(0xAB).Raw(list).Block()}));
    EXPECT_EQ(bank.Group(6), nullptr);
    EXPECT_EQ(bank.GroupBlocks(9),
              (std::vector<Bytes>{ByteBuilder().U8(1).U8(0).U8(3).Raw(list).Block()}));
}

TEST_F(RecorderTest, CaptureOutsideRecordingListsNothing) {
    // Idle and paused captures reach no bank.
    replay->RecordCommand(30, 25, "");
    replay->StartRecord("states", 0);
    replay->RecordCommand(3, 24, "n", 1);
    replay->PauseRecord();
    replay->RecordCommand(6, 24, "n", 2);
    // Recording is paused, so this start resumes it and the commands before and after the pause
    // end up in the same file.
    replay->StartRecord("resume", 0);
    replay->RecordCommand(9, 24, "n", 3);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    // The two are n = 1 and n = 3. The type-25 call made before the start or the n = 2 call made
    // during the pause would each add a third.
    EXPECT_EQ(bank.commands.size(), 2u);
    EXPECT_NE(bank.Group(3), nullptr);
    EXPECT_EQ(bank.Group(6), nullptr);
    EXPECT_NE(bank.Group(9), nullptr);
    // The header keeps the first start's text: a resume creates no new file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), "states");
}

}  // namespace
}  // namespace yq::rectest
