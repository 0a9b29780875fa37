// The block builder on its own, without a recorder, a file or a thread: the bytes of every
// command type from its format letters, the letter rules, the text and draw-list interning it
// drives, and the calls it drops.
#include <cstdarg>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "model/KRepDict.h"
#include "model/KRepPacked13.h"
#include "record/KRepBlockBuilder.h"
#include "record/KRepDrawListEncoder.h"
#include "record/KRepRecordTables.h"

namespace yq::rectest {
namespace {

class BlockBuilder : public ::testing::Test {
  protected:
    // The bytes of one call; empty when the builder records nothing for it.
    Bytes Build(int type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int size = builder_.Build(type, format, args, &points_);
        va_end(args);
        if (size <= 0) return {};
        return Bytes(builder_.Block(), builder_.Block() + size);
    }

    KRepStringDict strings_;
    KRepNamedRefDict namedRefs_;
    KRepPointDict points_;
    // Never begun: it takes no records.
    KRepJournal journal_;
    KRepRecordTables tables_{strings_, namedRefs_, journal_};
    KRepDrawListEncoder encoder_{tables_};
    KRepBlockBuilder builder_{tables_, encoder_};
};

TEST_F(BlockBuilder, FixedSizeTypesLayTheirLettersOutInTheirFields) {
    int32_t params[8] = {1, -2, 3, 0x40005, 6, 7, 8, 9};
    std::vector<uint8_t> data(30000, 0xAB);
    const KRepPacked13 packed13 =
        KRepPacked13::Pack(KRepParams13::FromHostBytes(reinterpret_cast<const uint8_t*>(params)));
    const Bytes packed(packed13.bytes, packed13.bytes + KRepPacked13::kSize);
    struct Case {
        std::string what;
        Bytes got;
        Bytes expected;
    };
    // Texts get ids in order of first appearance: "sword" 1, "shield" 2, "note" 3, "ab" 4, "hi" 5.
    const std::vector<Case> cases = {
        {"type 1, n cut to 16 bits", Build(1, "whnp", -2, 70000, 0x12345, "sword"),
         ByteBuilder().I32(-2).I32(70000).U16(0x2345).U16(1).Block()},
        {"type 1 without p: text id 0", Build(1, "wh", 5, 6),
         ByteBuilder().I32(5).I32(6).U16(0).U16(0).Block()},
        {"type 17, the later of two x wins, unknown letters take nothing",
         Build(17, "xQxyz", 1, 2, 3, 4), ByteBuilder().I32(2).I32(3).I32(4).Block()},
        {"type 17, letters are case-sensitive", Build(17, "XYZx", 9),
         ByteBuilder().I32(9).I32(0).I32(0).Block()},
        {"type 20, b as its low byte", Build(20, "eb", -7, 0x1FF),
         ByteBuilder().I32(-7).I32(0xFF).Block()},
        {"type 22 reads only its first letter", Build(22, "fnvb", "shield", 5, 6, 7),
         ByteBuilder().U16(2).I32(0).I32(0).U8(0).Block()},
        {"type 22 with n first", Build(22, "nf", 41, "ignored"),
         ByteBuilder().U16(0).I32(41).I32(0).U8(0).Block()},
        {"type 23 takes its text without reading the format", Build(23, nullptr, "note"),
         ByteBuilder().U16(3).Block()},
        {"type 24 reads only its first letter", Build(24, "bf", 0x2FE, "sword"),
         ByteBuilder().U16(0).I32(0).I32(0xFE).Block()},
        {"type 25 is its size word", Build(25, nullptr), ByteBuilder().Block()},
        {"type 13, the text length from the text", Build(13, "npcls", 4, params, 0, 9, "ab"),
         ByteBuilder().U8(4).Raw(packed).U16(2).U16(9).U16(4).Block()},
        {"type 13 without p: zero parameters", Build(13, "ncls", 1, 2, 3, "ab"),
         ByteBuilder().U8(1).Zeros(24).U16(2).U16(3).U16(4).Block()},
        {"type 14, the text cut to c bytes",
         Build(14, "ncxyolzbp", 1, 2, 3, 4, 5, 6, -1, 8, "hi there"),
         ByteBuilder().U8(1).U16(2).I32(3).I32(4).I32(5).U16(6).U16(0xFFFF).I32(8).U16(5).Block()},
        {"type 21, a length above the field is cut to it",
         Build(21, "xylp", 1, 2, 99999, data.data()),
         ByteBuilder().I32(1).I32(2).Raw(Bytes(data.begin(), data.begin() + 18432)).Block()},
        {"type 21, a negative length copies nothing", Build(21, "xylp", 1, 2, -5, data.data()),
         ByteBuilder().I32(1).I32(2).Zeros(18432).Block()},
        {"type 21, a short length pads with zero bytes", Build(21, "xylp", 0, 0, 3, data.data()),
         ByteBuilder().I32(0).I32(0).Raw({0xAB, 0xAB, 0xAB}).Zeros(18429).Block()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    uint16_t id = 0;
    EXPECT_TRUE(strings_.Find("hi", &id));
    EXPECT_EQ(id, 5);
    EXPECT_EQ(strings_.Count(), 5);
}

TEST_F(BlockBuilder, DrawListTypesCarryTheEncodedListBehindTheirHead) {
    const Bytes copied = ByteBuilder().I32(1).I32(2).I32(3).I32(4).Get();  // one kind-0 item
    EXPECT_EQ(Build(11, "nupb", 1, 0, copied.data(), 0x105),
              ByteBuilder().U8(1).U8(0).U8(5).Raw(copied).Block());

    // Kind 3: the item's name gets its id before the command's own text s.
    const HostItem item =
        HostItem(3).Point(1, 1, 2, 3).Point(2, 4, 5, 6).Ref(7, 8, 9, 10).Name("gem");
    const Bytes got = Build(12, "inumps", 0, 1, 3, 0, item.Get().data(), "title");
    ASSERT_EQ(got.size(), 6u + 11u);
    // Size word 17, count 1, kind 3, text id 2.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), (Bytes{17, 0, 1, 3, 2, 0}));
    uint16_t id = 0;
    EXPECT_TRUE(strings_.Find("gem", &id));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(strings_.Find("title", &id));
    EXPECT_EQ(id, 2);
    // The record (laid out by the encoder) is the one the encoder writes for the item.
    ASSERT_EQ(encoder_.Encode(3, 1, item.Get().data(), &points_), 11u);
    EXPECT_EQ(Bytes(got.begin() + 6, got.end()), Bytes(encoder_.Data(), encoder_.Data() + 11));
    EXPECT_EQ(points_.Count(), 2);
    EXPECT_EQ(namedRefs_.Count(), 1);
}

TEST_F(BlockBuilder, DropsCallsItCannotRecordWhole) {
    const Bytes item = HostItem(3).Name("x").Get();
    struct Case {
        std::string what;
        Bytes got;
    };
    const std::vector<Case> cases = {
        {"a type without a block", Build(5, "abc", 1, 2, 3)},
        {"a type above 25", Build(26, "xyz", 1, 2, 3)},
        {"no format", Build(1, nullptr)},
        {"no format for type 17", Build(17, nullptr)},
        {"an empty list of an encoded kind", Build(11, "nup", 0, 3, item.data())},
        {"a list of a kind above 9", Build(11, "nup", 1, 10, item.data())},
        {"a list without items", Build(12, "nups", 1, 0, nullptr, "s")},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.got.empty()) << c.what;
    EXPECT_EQ(strings_.Count(), 0);  // the refused list of type 12 did not intern its s

    // A full string table drops every call whose text it cannot take, but not a call without
    // a text nor one whose text it already holds.
    for (int i = 0; strings_.Count() < KRepStringDict::kMaxKeys; ++i)
        ASSERT_NE(strings_.FindOrAdd(std::to_string(i).c_str(), 0), 0);
    EXPECT_TRUE(Build(23, nullptr, "new text").empty());
    EXPECT_TRUE(Build(1, "p", "another").empty());
    EXPECT_TRUE(Build(14, "cp", 3, "brand new").empty());
    EXPECT_EQ(Build(1, "w", 3), ByteBuilder().I32(3).I32(0).U16(0).U16(0).Block());
    EXPECT_EQ(Build(23, nullptr, "7"), ByteBuilder().U16(8).Block());
}

}  // namespace
}  // namespace yq::rectest
