// Dispatch of one recorded command to the host's callback objects, and the decoding of draw
// lists into the host's item layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/HostCallbacks.h"
#include "hostkit/ReplayCheckingHost.h"
#include "model/KRepDict.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"
#include "play/KRepDispatch.h"
#include "tests/support/CommandBuilder.h"

namespace yq {
namespace {

using test::CommandBuilder;
using yqhost::ReplayCallFormat;

// Fill byte for the shared draw-list buffer. A check for this value shows that the decoder left a
// byte alone, so a test that decodes over used space must first fill it again, or it would see
// what the earlier decode wrote.
constexpr uint8_t kSentinel = 0xCD;

// One host for the whole test process. Its recorded calls outlive a single test, which is why
// SetUp and TearDown both empty it through Take.
yqhost::ReplayCheckingHost& Host() {
    static yqhost::ReplayCheckingHost host;
    return host;
}

// The extra byte from calloc is already zero and terminates the text, so only the characters are
// copied.
char* HeapText(const std::string& text) {
    char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// Takes the raw packed form, which lets a test fix the encoding itself instead of relying on Pack.
// The vector must hold at least sizeof p.bytes bytes, since the copy length comes from the
// destination.
KRepPackedPoint PackedFromBytes(std::vector<uint8_t> bytes) {
    KRepPackedPoint p;
    std::memcpy(p.bytes, bytes.data(), sizeof p.bytes);
    return p;
}

// Fixture that joins state of two lifetimes: the host and the draw-list buffer are shared by the
// process and are reset in SetUp, while the three tables are members and so start fresh for each
// test. Tests go in either through Play, a whole command up to the host call, or through Decode,
// the draw-list decoder alone, and then read the items straight from the buffer.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StoreDrawHost(&Host());
        StoreAuxHost(&Host());
        Host().Take();
        strings.AddById(1, HeapText("alpha"));
        strings.AddById(2, HeapText("beta"));
        // 130 characters, longer than the 127 that an item's name field keeps, so that the cut can
        // be tested.
        strings.AddById(3, HeapText(std::string(130, 'n')));
        KRepPackedPoint p1 = KRepPackedPoint::Pack(KRepPoint{1, 2, 3});
        KRepPackedPoint p2 = KRepPackedPoint::Pack(KRepPoint{-1, 5, -2});
        // Each of x and y is stored as its top byte followed by the low 16 bits little-endian, and
        // z as 16 bits little-endian: FF FFFF is -1, 7F FFFF is 8388607 and 8000 is -32768. The
        // point thus sits at the limits for y and z.
        KRepPackedPoint p3 = PackedFromBytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x80});
        KRepPackedPoint p4 = KRepPackedPoint::Pack(KRepPoint{400, -400, 4});
        points.AddById(1, &p1);
        points.AddById(2, &p2);
        points.AddById(3, &p3);
        points.AddById(4, &p4);
        KRepNamedRef r1 = KRepNamedRef::Make(1000, 7, 8, 9, 1);
        KRepNamedRef r2 = KRepNamedRef::Make(-5, 1, 2, 0xF3, 3);
        KRepNamedRef r3 = KRepNamedRef::Make(6, 0, 0, 0, 99);  // a name the table lacks
        refs.AddById(1, &r1);
        refs.AddById(2, &r2);
        refs.AddById(3, &r3);
        // Done for every test because the buffer keeps the items of the test before.
        std::memset(KRepDispatch::DrawListBuffer(), kSentinel, KRepDispatch::kDrawListBufferSize);
    }
    // Only the draw host is cleared; the aux host stays set for the rest of the process.
    void TearDown() override {
        StoreDrawHost(nullptr);
        Host().Take();
    }

    // Runs a command from block to host call and returns just the calls it caused. The host has
    // already turned them into strings, so the block can be released before they are taken.
    std::vector<std::string> Play(const CommandBuilder& builder) {
        KRepCommand command = builder.Build();
        KRepDispatch::DispatchCommand(command, &strings, &points, &refs);
        command.Release();
        return Host().Take();
    }

    // Skips the command block and the host call. The count and the byte length are passed
    // separately, and the buffer is not refilled here, so successive calls write over the same
    // items.
    void Decode(int kind, int count, const CommandBuilder& records) {
        const std::vector<uint8_t>& data = records.Get();
        KRepDispatch::DecodeDrawList(kind, count, data.data(), static_cast<int>(data.size()),
                                     &strings, &points, &refs);
    }

    // Items lie back to back at the size of their kind: item 1 of kind 3 starts at byte 172, item
    // 1 of kind 4 at byte 188. The kind must therefore be the one that was decoded last.
    static uint8_t* Item(int kind, int i) {
        return KRepDispatch::DrawListBuffer() + i * KRepDispatch::ItemSize(kind);
    }
    static bool Untouched(const uint8_t* p, int n) {
        for (int i = 0; i < n; ++i)
            if (p[i] != kSentinel) return false;
        return true;
    }
    static std::string PointAt(const uint8_t* p) { return ReplayCallFormat::Point(p); }

    // The decoder can add entries to the point and reference tables while resolving ids, so their
    // contents may differ after a Decode.
    KRepStringDict strings;
    KRepPointDict points;
    KRepNamedRefDict refs;
};

// Encoded record of kinds 3..7: point-1 id, point-2 id, reference id, item byte, then the
// kind's bytes.
CommandBuilder Record(unsigned p1, unsigned p2, unsigned ref, unsigned itemByte) {
    // These seven bytes open the record. Kind 3 adds 4 bytes for a total of 11, kind 4 adds 16 for
    // 23, and kind 5 adds 20 for 27.
    return CommandBuilder().U16(p1).U16(p2).U16(ref).U8(itemByte);
}

TEST_F(DispatchTest, EachTypeReachesItsHostSlotWithItsArgumentsInOrder) {
    std::vector<uint8_t> minimap(18432);
    // 13 is odd, so the pattern runs through all 256 byte values before repeating, and a shifted
    // or shortened copy does not match.
    for (size_t i = 0; i < minimap.size(); ++i)
        minimap[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> tile(16);
    for (int i = 0; i < 16; ++i)
        tile[i] = static_cast<uint8_t>(i);
    // The type-12 call takes its sixth argument by address, so the expected text needs a real int
    // holding 0.
    int zero = 0;

    struct Case {
        const char* what;
        CommandBuilder block;
        std::string call;
    };
    // String ids sit at different places in the blocks, yet the call may carry the text first:
    // type 1 ends with id 1 and its call starts with "alpha". The value 256 for type 20 has a zero
    // low byte, so it catches a test of that byte alone.
    const Case cases[] = {
        {"1", CommandBuilder(1).I32(-5).I32(7).U16(65535).U16(1),
         ReplayCallFormat::Call1("alpha", -5, 7, 65535)},
        {"4 (played though never recorded)", CommandBuilder(4).U16(300).U16(2),
         ReplayCallFormat::Call4("beta", 0, 300)},
        {"11", CommandBuilder(11).U8(1).U8(0).U8(9).Raw(tile),
         ReplayCallFormat::Call11(1, tile.data(), 0, 9)},
        {"12: fifth argument 0, sixth points at 0", CommandBuilder(12).U8(0).U8(3).U16(1),
         ReplayCallFormat::Call12(0, nullptr, 3, "alpha", 0, &zero)},
        {"13: packed parameters unpacked",
         CommandBuilder(13)
             .U8(3)
             .I32(1)
             .I32(-2)
             .I32(3)
             .U8(0xFE)
             .U8(5)
             .I32(6)
             .I32(7)
             .U8(8)
             .U8(0x9A)
             .U16(4)
             .U16(500)
             .U16(1),
         "OnCommand13 3 {1,-2,3,254,5,6,7,8,154} \"alpha\" 4 500"},
        {"14: z FF FF is -1",
         CommandBuilder(14)
             .U8(2)
             .U16(5)
             .I32(10)
             .I32(-20)
             .I32(30)
             .U16(40)
             .U16(0xFFFF)
             .I32(0x7FFFFFFF)
             .U16(2),
         ReplayCallFormat::Call14(2, "beta", 5, 10, -20, 30, 40, -1, 0x7FFFFFFF)},
        {"17", CommandBuilder(17).I32(1).I32(-2).I32(3), ReplayCallFormat::Call17(1, -2, 3)},
        {"20: b 2 is true", CommandBuilder(20).I32(9).I32(2), ReplayCallFormat::Call20(9, true)},
        {"20: b 0 is false", CommandBuilder(20).I32(9).I32(0), ReplayCallFormat::Call20(9, false)},
        {"20: b 256 is true", CommandBuilder(20).I32(-1).I32(256),
         ReplayCallFormat::Call20(-1, true)},
        {"21: the recorded bytes", CommandBuilder(21).I32(64).I32(-64).Raw(minimap),
         ReplayCallFormat::Call21(64, -64, minimap.data())},
        {"22", CommandBuilder(22).U16(1).I32(-1).I32(2).U8(200),
         ReplayCallFormat::Call22("alpha", -1, 2, 200)},
        {"23", CommandBuilder(23).U16(2), ReplayCallFormat::Call23("beta")},
        {"23: an id the string table lacks gives null", CommandBuilder(23).U16(77),
         ReplayCallFormat::Call23(nullptr)},
        {"24: id 0 gives null", CommandBuilder(24).U16(0).I32(5).I32(255),
         ReplayCallFormat::Call24(nullptr, 5, 255)},
        {"25", CommandBuilder(25), ReplayCallFormat::Call25()},
    };
    // Comparing with a one-element vector also fails when a command causes a second call, not only
    // when the arguments differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Play(c.block), std::vector<std::string>{c.call});
    }
}

// Copies the 32 bytes of the type-13 parameter block as a host would that hashes or stores
// it whole, padding included.
class ParamsCopyingHost : public yqhost::ReplayCheckingHost {
  public:
    // The copy length is that of the local array; the static_assert in the test below ties it to
    // the size of the parameter struct, so the read stays within the struct.
    void OnCommand13(unsigned char, const YQRepParams13* params, const char*, unsigned short,
                     unsigned short) override {
        std::memcpy(bytes, params, sizeof bytes);
    }
    // Starts as zeros, while the expected block begins with FF, so a callback that never arrives
    // fails the comparison.
    uint8_t bytes[32] = {};
};

// Leaves a pattern in the stack area that the next call's frame is likely to reuse.
__attribute__((noinline)) void DirtyStack() {
    // volatile keeps the writes from being dropped as dead stores, and noinline on the function
    // gives the array a frame of its own. Padding left unset by the dispatcher would then probably
    // show as A5 instead of an accidental zero.
    volatile uint8_t area[4096];
    for (size_t i = 0; i < sizeof area; ++i)
        area[i] = 0xA5;
}

TEST_F(DispatchTest, TheParameterBlockIsTheHostLayoutWithItsPaddingZero) {
    static_assert(sizeof(YQRepParams13) == 32, "the host's parameter block is 32 bytes");
    ParamsCopyingHost host;
    StoreDrawHost(&host);
    // The byte fields use values from 0x80 up, so sign extension would be visible: 0xFE must
    // become FE 00, not FE FF. The six zeros at the end stand for the three 16-bit fields that
    // follow the parameters.
    KRepCommand command = CommandBuilder(13)
                              .U8(3)
                              .I32(-1)
                              .I32(0x01020304)
                              .I32(5)
                              .U8(0xFE)
                              .U8(0x81)
                              .I32(-6)
                              .I32(7)
                              .U8(0xFF)
                              .U8(0x80)
                              .Zeros(6)
                              .Build();
    // Must stay directly before the dispatch, as another call in between could overwrite the
    // pattern on the stack.
    DirtyStack();
    KRepDispatch::DispatchCommand(command, &strings, &points, &refs);
    command.Release();
    // The local host ends with this test, so the shared one is put back before the checks.
    StoreDrawHost(&Host());
    // a=0 b=4 c=8 d=12 e=14 f=16 g=20 h=24 (26..27 padding) i=28; d, e, h, i zero-extended.
    const uint8_t expected[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 5,    0, 0,
                                  0,    0xFE, 0,    0x81, 0,    0xFA, 0xFF, 0xFF, 0xFF, 7, 0,
                                  0,    0,    0xFF, 0,    0,    0,    0x80, 0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(host.bytes, host.bytes + 32),
              std::vector<uint8_t>(expected, expected + 32));
}

TEST_F(DispatchTest, TypesWithoutAHostCallArePassedOver) {
    // Forty content bytes satisfy the length needed by every other type except 21, so a type
    // wrongly routed to one of those calls would show up rather than be dropped as too short.
    for (int type : {0, 2, 3, 5, 6, 7, 8, 9, 10, 15, 16, 18, 19, 26, 255, -1}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(Play(CommandBuilder(type).Zeros(40)).empty());
    }
}

TEST_F(DispatchTest, BlocksShorterThanTheirTypesLayoutArePassedOver) {
    // Type and the block size its layout needs, size word included.
    const int layouts[][2] = {{1, 14},  {4, 6},   {11, 5},     {12, 6},  {13, 33}, {14, 27},
                              {17, 14}, {20, 10}, {21, 18442}, {22, 13}, {23, 4},  {24, 12}};
    for (const auto& [type, size] : layouts) {
        SCOPED_TRACE(type);
        // The size word adds 2 bytes, so size - 3 gives a block one byte short and size - 2 an
        // exact fit. For type 17, 11 zeros make 13 bytes and are passed over, while 12 make the
        // required 14 and reach the host.
        EXPECT_TRUE(Play(CommandBuilder(type).Zeros(size - 3)).empty());
        EXPECT_EQ(Play(CommandBuilder(type).Zeros(size - 2)).size(), 1u);
    }
}

TEST_F(DispatchTest, WithoutADrawHostNothingIsCalledNotEvenTheAuxHost) {
    // The aux host from SetUp is still set. The blocks below have their full length, so the
    // missing draw host is the only reason left for silence.
    StoreDrawHost(nullptr);
    EXPECT_TRUE(Play(CommandBuilder(17).Zeros(12)).empty());
    EXPECT_TRUE(Play(CommandBuilder(22).U16(1).Zeros(9)).empty());
    EXPECT_TRUE(Play(CommandBuilder(25)).empty());
}

// The aux host cannot be taken back once set, so this runs in a process of its own in which
// only a draw host was ever set.
TEST(DispatchWithoutAuxHost, AuxCommandsAreDroppedAndDrawCommandsStillPlay) {
    // In this style the child process runs the test binary afresh up to this statement. A plain
    // fork would inherit the aux host that earlier fixture tests stored.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 2 if an aux host was already set, 1 if the recorded
    // calls differ, 0 if only the type-17 call came through. Type 17 is last, which also shows
    // that the dropped commands do not hinder a later one.
    EXPECT_EXIT(
        {
            if (GetAuxHost() != nullptr) std::exit(2);
            StoreDrawHost(&Host());
            KRepStringDict strings;
            KRepPointDict points;
            KRepNamedRefDict refs;
            for (const CommandBuilder& b :
                 {CommandBuilder(22).Zeros(11), CommandBuilder(23).Zeros(2),
                  CommandBuilder(24).Zeros(10), CommandBuilder(25), CommandBuilder(17).Zeros(12)}) {
                KRepCommand command = b.Build();
                KRepDispatch::DispatchCommand(command, &strings, &points, &refs);
                command.Release();
            }
            std::vector<std::string> calls = Host().Take();
            std::exit(calls == std::vector<std::string>{ReplayCallFormat::Call17(0, 0, 0)} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DispatchTest, DecodesTheCopiedKindsByteForByte) {
    for (int kind : {0, 1, 2, 8, 9}) {
        SCOPED_TRACE(kind);
        int size = KRepDispatch::ItemSize(kind);
        std::vector<uint8_t> items(2 * size);
        // The kind shifts the pattern, so bytes left over from the previous kind cannot pass for a
        // fresh copy.
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = static_cast<uint8_t>(i * 7 + kind);
        // Covers three items though two are decoded; the third shows that the copy stops at the
        // count.
        std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 3 * size);
        Decode(kind, 2, CommandBuilder().Raw(items));
        EXPECT_EQ(std::memcmp(KRepDispatch::DrawListBuffer(), items.data(), items.size()), 0);
        EXPECT_TRUE(Untouched(Item(kind, 2), size));
    }
}

TEST_F(DispatchTest, DecodesTheBaseRecordOfKinds3And6) {
    for (int kind : {3, 6}) {
        SCOPED_TRACE(kind);
        // Without the refill, the kind-6 pass would find kind 3's 123456 at offset 168 and the
        // untouched check would fail.
        std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 200);
        Decode(kind, 1, Record(1, 2, 1, 0x44).I32(123456));
        const uint8_t* item = Item(kind, 0);
        EXPECT_EQ(PointAt(item), "(1,2,3)");
        EXPECT_EQ(PointAt(item + 12), "(-1,5,-2)");
        EXPECT_EQ(DecodeI32(item + 24), 1000);
        EXPECT_EQ(item[28], 7);
        EXPECT_EQ(item[29], 8);
        EXPECT_EQ(DecodeU16(item + 30), 9);
        EXPECT_STREQ(reinterpret_cast<const char*>(item + 32), "alpha");
        EXPECT_TRUE(Untouched(item + 38, 160 - 38));  // only the name and its NUL are copied
        // Offsets 160 and 164 are written as zero although the record carries no value for them.
        EXPECT_EQ(DecodeI32(item + 160), 0);
        EXPECT_EQ(DecodeU16(item + 164), 0);
        EXPECT_EQ(DecodeU16(item + 166), 0x44);
        if (kind == 3)
            EXPECT_EQ(DecodeI32(item + 168), 123456);
        else
            EXPECT_TRUE(Untouched(item + 168, 4));
    }
}

TEST_F(DispatchTest, DecodesTheExtraFieldsOfKinds4To7AndLeavesOffset168) {
    // XY pair (-1, 70000) packs to FF FF FF 01 70 11, (5, -8388608) to 00 05 00 80 00 00.
    const std::vector<uint8_t> xy1 = {0xFF, 0xFF, 0xFF, 0x01, 0x70, 0x11};
    // A coordinate is stored as its top byte, then the low 16 bits little-endian: 70000 is
    // 0x011170 and gives 01 70 11, while 80 00 00 is the lowest 24-bit value.
    const std::vector<uint8_t> xy2 = {0x00, 0x05, 0x00, 0x80, 0x00, 0x00};

    // The I32 after the item byte is present in the record but must not reach the item. Offset 168
    // therefore keeps the fill from SetUp through all three decodes of this test.
    Decode(4, 1, Record(1, 2, 2, 1).I32(0).Raw(xy1).Raw(xy2));
    uint8_t* item = Item(4, 0);
    EXPECT_EQ(DecodeI32(item + 172), -1);
    EXPECT_EQ(DecodeI32(item + 176), 70000);
    EXPECT_EQ(DecodeI32(item + 180), 5);
    EXPECT_EQ(DecodeI32(item + 184), -8388608);
    EXPECT_TRUE(Untouched(item + 168, 4));

    Decode(5, 1, Record(1, 2, 2, 1).I32(0).Raw(xy1).Raw(xy2).U16(3).U16(4));
    item = Item(5, 0);
    EXPECT_EQ(DecodeI32(item + 184), -8388608);
    EXPECT_EQ(PointAt(item + 188), "(-1,8388607,-32768)");
    EXPECT_EQ(PointAt(item + 200), "(400,-400,4)");
    EXPECT_TRUE(Untouched(item + 168, 4));

    // The point ids are swapped against the records above, so a decoder that ignored their order
    // would fail. Kind 7 has one XY pair, and its five integers fill offsets 180 to 199.
    Decode(7, 1, Record(2, 1, 1, 1).I32(0).Raw(xy1).I32(11).I32(-22).I32(33).I32(44).I32(55));
    item = Item(7, 0);
    EXPECT_EQ(PointAt(item), "(-1,5,-2)");
    EXPECT_EQ(PointAt(item + 12), "(1,2,3)");
    EXPECT_EQ(DecodeI32(item + 172), -1);
    EXPECT_EQ(DecodeI32(item + 176), 70000);
    const int values[] = {11, -22, 33, 44, 55};
    for (int v = 0; v < 5; ++v)
        EXPECT_EQ(DecodeI32(item + 180 + 4 * v), values[v]);
    EXPECT_TRUE(Untouched(item + 168, 4));
}

TEST_F(DispatchTest, NamesAreCutTo127CharactersAndAMissingNameIsEmpty) {
    Decode(3, 2, Record(1, 1, 2, 0).I32(0).Raw(Record(1, 1, 3, 0).I32(0).Get()));
    // Reading up to the NUL checks the terminator too: 127 characters and the NUL fill offsets 32
    // to 159, right up to the zero field at 160.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Item(3, 0) + 32)), std::string(127, 'n'));
    EXPECT_EQ(DecodeU16(Item(3, 0) + 30), 0xF3);
    // Reference 3 itself resolves, as its value 6 below shows; only its name id 99 has no text,
    // which leaves an empty name and does not stop the list.
    EXPECT_EQ(Item(3, 1)[32], 0);
    EXPECT_EQ(DecodeI32(Item(3, 1) + 24), 6);
}

TEST_F(DispatchTest, Kind3ItemWithPointIdsZeroKeepsThePointsThePreviousListLeft) {
    Decode(3, 1, Record(1, 2, 1, 5).I32(1));
    // The buffer is deliberately not refilled between the two lists. Unlike kinds 4 to 7, kind 3
    // goes on when its points do not resolve, so the old coordinates stay while the other fields
    // are replaced.
    Decode(3, 1, Record(0, 0, 2, 6).I32(2));
    const uint8_t* item = Item(3, 0);
    EXPECT_EQ(PointAt(item), "(1,2,3)");
    EXPECT_EQ(PointAt(item + 12), "(-1,5,-2)");
    EXPECT_EQ(DecodeI32(item + 24), -5);  // the reference fields come from the second list
    EXPECT_EQ(DecodeU16(item + 166), 6);
    EXPECT_EQ(DecodeI32(item + 168), 2);
    EXPECT_EQ(DecodeI32(item + 160), 0);
}

TEST_F(DispatchTest, AnUnresolvedReferenceStopsDecodingAndTheHostStillGetsTheCount) {
    CommandBuilder list = CommandBuilder(11).U8(3).U8(3).U8(0);
    list.Raw(Record(1, 2, 1, 0).I32(0).Get());
    list.Raw(Record(1, 2, 9, 0).I32(0).Get());  // named reference 9 does not exist
    list.Raw(Record(1, 2, 1, 0).I32(0).Get());
    std::vector<std::string> calls = Play(list);
    ASSERT_EQ(calls.size(), 1u);
    // Only the start of the call text is compared. The count is still the 3 from the block, though
    // a single item was decoded.
    EXPECT_EQ(calls[0].rfind("OnCommand11 3 kind 3", 0), 0u) << calls[0];
    EXPECT_EQ(DecodeI32(Item(3, 0) + 24), 1000);
    // The third record is valid by itself, yet it stays undecoded because the second ended the
    // list.
    EXPECT_TRUE(Untouched(Item(3, 1), 2 * 172));
}

TEST_F(DispatchTest, AnUnresolvedPoint1Or2StopsKinds4To7AfterTheFieldsBeforeIt) {
    for (int kind : {4, 5, 6, 7}) {
        SCOPED_TRACE(kind);
        int recordSize = KRepDispatch::RecordSize(kind);
        // Kinds 4 to 7 differ in record length, so the part after the seven common bytes is filled
        // with zeros to the exact size.
        auto record = [&](unsigned p1, unsigned p2) {
            CommandBuilder r = Record(p1, p2, 1, 3);
            r.Zeros(recordSize - 7);
            return r.Get();
        };
        // Point 2 (id 0) does not resolve: the reference fields are written, no point.
        std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 3 * 212);
        // Point 1 is resolvable here but is not written either, because point 2 is looked up
        // first. The valid second record shows that the list ends instead of skipping an item.
        Decode(kind, 2, CommandBuilder().Raw(record(1, 0)).Raw(record(1, 2)));
        uint8_t* item = Item(kind, 0);
        EXPECT_EQ(DecodeI32(item + 24), 1000);
        EXPECT_EQ(DecodeU16(item + 166), 3);
        EXPECT_TRUE(Untouched(item, 24));
        // The zero at offset 160 is written only after both points have resolved, while the item
        // byte at 166 comes before them.
        EXPECT_TRUE(Untouched(item + 160, 4));
        EXPECT_TRUE(Untouched(Item(kind, 1), KRepDispatch::ItemSize(kind)));
        // Point 2 resolves, point 1 (beyond the table) does not.
        std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 3 * 212);
        Decode(kind, 1, CommandBuilder().Raw(record(9, 2)));
        EXPECT_EQ(PointAt(item + 12), "(-1,5,-2)");
        EXPECT_TRUE(Untouched(item, 12));
    }
}

TEST_F(DispatchTest, AGapInTheIdsReadIsAnEmptyEntryAndIdsBeyondTheCountAreUnresolved) {
    // References 1..3 and 5 were read (four entries), points 1..4 and 6 (five entries):
    // reference 4 and point 5 are gaps, and point 6 lies beyond the count until the gap is
    // filled.
    KRepNamedRef r5 = KRepNamedRef::Make(55, 5, 5, 5, 2);
    // Ids are checked against the number of entries, not the highest id. With points 1 to 4 and 6
    // stored the count is 5, so id 6 is out of reach until id 5 is filled.
    KRepPackedPoint p6 = KRepPackedPoint::Pack(KRepPoint{6, 6, 6});
    refs.AddById(5, &r5);
    points.AddById(6, &p6);
    auto record = [](unsigned p1, unsigned p2, unsigned ref) {
        return Record(p1, p2, ref, 1).Zeros(16).Get();
    };

    // Point 2 = 6, above the five entries: unresolved although stored, so kind 4 stops.
    Decode(4, 1, CommandBuilder().Raw(record(1, 6, 1)));
    EXPECT_EQ(DecodeI32(Item(4, 0) + 24), 1000);
    EXPECT_TRUE(Untouched(Item(4, 0), 24));

    // Reference 4 and point 5 are gaps: each stores an empty entry that resolves to zeros, and
    // the count grows, so point 6 (taken after point 5) and reference 5 now resolve. Point 1 =
    // 7 of the second record lies beyond the six entries and stops the list.
    std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 3 * 188);
    // Within a record the reference is resolved first, then point 2, then point 1. In the first
    // record reference 4 raises the count from 4 to 5, and point 5 raises it from 5 to 6, just in
    // time for point 6. Swapping the ids 6 and 5 would stop the list at once.
    Decode(4, 3, CommandBuilder().Raw(record(6, 5, 4)).Raw(record(7, 6, 5)).Raw(record(1, 1, 1)));
    const uint8_t* first = Item(4, 0);
    EXPECT_EQ(PointAt(first), "(6,6,6)");
    EXPECT_EQ(PointAt(first + 12), "(0,0,0)");
    EXPECT_EQ(DecodeI32(first + 24), 0);
    EXPECT_EQ(first[28] | first[29] | DecodeU16(first + 30), 0);
    EXPECT_EQ(first[32], 0);  // the empty reference's name id 0: an empty name
    EXPECT_EQ(DecodeI32(first + 160), 0);
    const uint8_t* second = Item(4, 1);
    EXPECT_EQ(DecodeI32(second + 24), 55);
    EXPECT_STREQ(reinterpret_cast<const char*>(second + 32), "beta");
    EXPECT_EQ(PointAt(second + 12), "(6,6,6)");
    EXPECT_TRUE(Untouched(second, 12));
    EXPECT_TRUE(Untouched(second + 160, 4));
    EXPECT_TRUE(Untouched(Item(4, 2), 188));
    // Decoding changed the tables: both gaps are now real entries, and the check below depends on
    // this count of 5.
    EXPECT_EQ(refs.ReverseCount(), 5);
    EXPECT_EQ(points.ReverseCount(), 6);

    // Reference 6 lies beyond the five entries: nothing of the item is written.
    std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 188);
    Decode(4, 1, CommandBuilder().Raw(record(1, 1, 6)));
    EXPECT_TRUE(Untouched(Item(4, 0), 188));
}

TEST_F(DispatchTest, Kind5KeepsUnresolvedPoints3And4AndGoesOn) {
    CommandBuilder list;
    // Points 3 and 4 use ids 0 and 7, neither of which resolves. Their 24 bytes stay as they were,
    // and the second record is decoded all the same.
    list.Raw(Record(1, 2, 1, 0).Zeros(16).U16(0).U16(7).Get());
    list.Raw(Record(2, 1, 1, 0).Zeros(16).U16(4).U16(3).Get());
    Decode(5, 2, list);
    EXPECT_TRUE(Untouched(Item(5, 0) + 188, 24));
    EXPECT_EQ(PointAt(Item(5, 1) + 188), "(400,-400,4)");
    EXPECT_EQ(PointAt(Item(5, 1) + 200), "(-1,8388607,-32768)");
}

TEST_F(DispatchTest, OnlyRecordsInsideTheBlockAreDecodedWhateverTheCountSays) {
    // Count 5, two whole kind-3 records and half of a third.
    CommandBuilder list = CommandBuilder(11).U8(5).U8(3).U8(0);
    for (int i = 0; i < 2; ++i)
        list.Raw(Record(1, 2, 1, static_cast<unsigned>(i)).I32(i).Get());
    // Seven of the eleven bytes of a kind-3 record. The host is still told 5, but items 2 to 4
    // keep the fill.
    list.Raw(Record(1, 2, 1, 9).Get());
    std::vector<std::string> calls = Play(list);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("OnCommand11 5 kind 3", 0), 0u);
    EXPECT_EQ(DecodeI32(Item(3, 1) + 168), 1);
    EXPECT_TRUE(Untouched(Item(3, 2), 3 * 172));

    // Copied kinds likewise: count 4 of kind 0, 40 bytes in the block.
    std::memset(KRepDispatch::DrawListBuffer(), kSentinel, 64);
    Play(CommandBuilder(12).U8(4).U8(0).U16(1).Zeros(40));
    // Forty bytes hold two whole kind-0 items and part of a third, and the partial one is not
    // copied.
    EXPECT_TRUE(std::all_of(Item(0, 0), Item(0, 2), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(Untouched(Item(0, 2), 32));
}

TEST_F(DispatchTest, CountZeroAndUnknownKindsCallTheHostWithoutDecoding) {
    int zero = 0;
    // The block does contain a whole record, but a count of 0 leaves it unread.
    EXPECT_EQ(Play(CommandBuilder(12).U8(0).U8(3).U16(2).Raw(Record(1, 2, 1, 0).I32(0).Get())),
              std::vector<std::string>{ReplayCallFormat::Call12(0, nullptr, 3, "beta", 0, &zero)});
    // Kind 10 has no decoder, so the count 2 and the kind are passed on as recorded while the
    // buffer keeps its fill.
    EXPECT_EQ(Play(CommandBuilder(11).U8(2).U8(10).U8(1).Zeros(40)),
              std::vector<std::string>{ReplayCallFormat::Call11(2, nullptr, 10, 1)});
    EXPECT_TRUE(Untouched(KRepDispatch::DrawListBuffer(), 400));
}

TEST_F(DispatchTest, The255ItemsOfTheLargestKindFitTheBuffer) {
    // 255 is the highest count a byte can hold, and kind 5 has items of 212 bytes, so the list
    // needs 54060 bytes of buffer. The block itself is 5 + 255 * 27 = 6890 bytes, well within its
    // 16-bit size word.
    CommandBuilder list = CommandBuilder(11).U8(255).U8(5).U8(0);
    for (int i = 0; i < 255; ++i)
        list.Raw(Record(1, 2, 1, static_cast<unsigned>(i)).Zeros(16).U16(3).U16(4).Get());
    std::vector<std::string> calls = Play(list);
    ASSERT_EQ(calls.size(), 1u);
    // The last item starts at 254 * 212 = 53848. Its item byte equals its index, which shows that
    // the final record landed here.
    const uint8_t* last = Item(5, 254);
    EXPECT_EQ(DecodeU16(last + 166), 254);
    EXPECT_EQ(PointAt(last + 188), "(-1,8388607,-32768)");
    EXPECT_EQ(PointAt(last + 200), "(400,-400,4)");
}

}  // namespace
}  // namespace yq
