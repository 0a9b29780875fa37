// The draw items of include/YQRepDrawItems.h as a host uses them: arrays of the structs are
// recorded through the shared module loaded at run time, and playback hands back items that
// read correctly through the same structs. The layouts are also held against the module's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "YQRepDrawItems.h"
#include "hostkit/LoadedModule.h"
#include "model/KRepDrawList.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace dl = yq::draw_list;

// Sizes and offsets as the module's encoder and decoder use them.
static_assert(sizeof(YQRepItem0) == dl::ItemSize(0));
static_assert(sizeof(YQRepItem1) == dl::ItemSize(1));
static_assert(sizeof(YQRepItem2) == dl::ItemSize(2));
static_assert(sizeof(YQRepItem3) == dl::ItemSize(3));
static_assert(sizeof(YQRepItem4) == dl::ItemSize(4));
static_assert(sizeof(YQRepItem5) == dl::ItemSize(5));
static_assert(sizeof(YQRepItem6) == dl::ItemSize(6));
static_assert(sizeof(YQRepItem7) == dl::ItemSize(7));
static_assert(sizeof(YQRepItem8) == dl::ItemSize(8));
static_assert(sizeof(YQRepItem9) == dl::ItemSize(9));
// Both sides address items by raw byte offset, so a struct field that moved without its module
// constant would still compile in a host and read the wrong bytes. These lines turn that into a
// build error.
static_assert(offsetof(YQRepItemBase, point1) == dl::kItemPoint1);
static_assert(offsetof(YQRepItemBase, point2) == dl::kItemPoint2);
static_assert(offsetof(YQRepItemBase, refValue) == dl::kItemRefValue);
static_assert(offsetof(YQRepItemBase, refByte1) == dl::kItemRefByte1);
static_assert(offsetof(YQRepItemBase, refByte2) == dl::kItemRefByte2);
static_assert(offsetof(YQRepItemBase, refField3) == dl::kItemRefField3);
static_assert(offsetof(YQRepItemBase, name) == dl::kItemName);
static_assert(sizeof(YQRepItemBase::name) == dl::kItemNameSize);
static_assert(offsetof(YQRepItemBase, unrecorded160) == dl::kItemUnrecorded160);
static_assert(offsetof(YQRepItemBase, unrecorded164) == dl::kItemUnrecorded164);
static_assert(offsetof(YQRepItemBase, itemByte) == dl::kItemByte);
static_assert(offsetof(YQRepItemBase, kind3Value) == dl::kItemKind3Value);
// Kinds 4, 5 and 7 put their own fields behind a whole base, and xy1 has one offset for all three,
// so a field added to the base shifts every one of them.
static_assert(offsetof(YQRepItem4, xy1) == dl::kItemXY1);
static_assert(offsetof(YQRepItem4, xy2) == dl::kItemXY2);
static_assert(offsetof(YQRepItem5, xy1) == dl::kItemXY1);
static_assert(offsetof(YQRepItem5, xy2) == dl::kItemXY2);
static_assert(offsetof(YQRepItem5, point3) == dl::kItemPoint3);
static_assert(offsetof(YQRepItem5, point4) == dl::kItemPoint4);
static_assert(offsetof(YQRepItem7, xy1) == dl::kItemXY1);
static_assert(offsetof(YQRepItem7, values) == dl::kItemValues);
// Four bytes for each value. The loops over values further down count to a literal 5, so they must
// change together with kValueCount.
static_assert(sizeof(YQRepItem7::values) == 4 * dl::kValueCount);

TEST(DrawItems, SizeByKindMatchesTheModule) {
    // The range runs two past each end of the kinds 0 to 9, so both size functions must also agree
    // on what they return for a kind that does not exist.
    for (int kind = -2; kind <= 11; ++kind)
        EXPECT_EQ(YQRepItemSize(kind), dl::ItemSize(kind)) << "kind " << kind;
}

// The module as a host loads it; it stays loaded to the end of the process.
CreateYqReplayInterfaceFn LoadCreate() {
    // A function-local static: the module is loaded by the first call, and later calls reuse it.
    static const yqhost::LoadedModule module(YQ_MODULE_PATH);
    return module.Create();
}

// One received draw list: its kind, count, b and (type 12) name, and a copy of its items.
struct ReceivedList {
    int type;
    int kind;
    int count;
    // Stays 0 for type 12, whose callback has no such argument.
    int b;
    std::string name;
    std::vector<unsigned char> bytes;

    // Item must be the struct of this list's kind, since the stride is sizeof(Item) and nothing
    // checks it or the index. With YQRepItem5, item 2 starts at byte 2 * 212 = 424. The reference
    // points into bytes and lasts only as long as that vector is unchanged.
    template <class Item>
    const Item& At(int i) const {
        return *reinterpret_cast<const Item*>(bytes.data() + i * sizeof(Item));
    }
};

// One object serves as both hosts. Commands 11 and 12 end up in lists in the order playback
// delivers them; the other callbacks are empty, so they cannot shift the indexes the test relies
// on.
class ListHost final : public IRepDrawHost, public IRepAuxHost {
  public:
    std::vector<ReceivedList> lists;

    void OnCommand11(unsigned char count, void* items, unsigned char kind,
                     unsigned char b) override {
        Keep(11, count, items, kind, b, nullptr);
    }
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name, int,
                     int*) override {
        Keep(12, count, items, kind, 0, name);
    }
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) override {}
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {}
    void OnCommand1(const char*, int, int, unsigned short) override {}
    void OnCommand4(const char*, int, unsigned short) override {}
    void OnCommand17(int, int, int) override {}
    void OnCommand21(int, int, const void*) override {}
    void OnCommand20(int, bool) override {}
    void OnCommand22(const char*, int, int, unsigned char) override {}
    void OnCommand23(const char*) override {}
    void OnCommand24(const char*, int, int) override {}
    void OnCommand25() override {}

  private:
    void Keep(int type, int count, const void* items, int kind, int b, const char* name) {
        ReceivedList list{type, kind, count, b, name != nullptr ? name : "", {}};
        // The bytes are copied during the callback because the checks run after the replay is
        // released and must not depend on memory that playback handed out.
        const unsigned char* p = static_cast<const unsigned char*>(items);
        list.bytes.assign(p, p + count * YQRepItemSize(kind));
        lists.push_back(list);
    }
};

// The value a 24-bit packed coordinate comes back as.
int Sign24(int v) {
    // The work is done on unsigned, so dropping the high bits of a negative value is well defined.
    unsigned low = static_cast<unsigned>(v) & 0xFFFFFFu;
    // Bit 23 is the sign. 0x7FFFFFFF keeps 0xFFFFFF and comes back as -1; -8388608 keeps 0x800000
    // and comes back unchanged; 70000 is below the sign bit and stays 70000.
    return low & 0x800000u ? static_cast<int>(low) - 0x1000000 : static_cast<int>(low);
}
// Keeps the low 16 bits and reads them as signed: 70000 becomes 70000 - 65536 = 4464, and 32768
// becomes -32768.
int Sign16(int v) {
    return static_cast<short>(static_cast<unsigned short>(v));
}

// Fills only the base; the caller sets what follows it in kinds 4, 5 and 7. The seed makes the
// items differ, so a swapped or repeated item fails the comparison.
void FillBase(YQRepItemBase* item, int seed) {
    std::memset(item, 0, sizeof *item);
    item->point1.x = 100 + seed;
    item->point1.y = -7 - seed;
    item->point1.z = 3;
    item->point2.x = 0x12345678;  // beyond 24 bits: comes back as 0x345678
    // The lowest value 24 signed bits can hold, so it must come back unchanged.
    item->point2.y = -8388608;
    item->point2.z = 70000;  // beyond 16 bits
    item->refValue = 1000 * seed - 1;
    item->refByte1 = static_cast<unsigned char>(seed);
    item->refByte2 = 0xFE;
    item->refField3 = 0x0105;  // only the low byte is recorded
    std::snprintf(item->name, sizeof item->name, "unit-%d", seed);
    // Nonzero on purpose: ExpectBase wants 0 back in both fields, which would prove nothing if 0
    // had been sent.
    item->unrecorded160 = 77;
    item->unrecorded164 = 88;
    // Only the low byte returns: 0x0203 is expected back as 0x03.
    item->itemByte = 0x0203;
    item->kind3Value = -seed;
}

// Expected values are worked out from what was sent, by the same narrowing the recording applies,
// so the inputs may exceed the recorded width.
void ExpectBase(const YQRepItemBase& got, const YQRepItemBase& sent, bool kind3, int i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(got.point1.x, Sign24(sent.point1.x));
    EXPECT_EQ(got.point1.y, Sign24(sent.point1.y));
    EXPECT_EQ(got.point1.z, Sign16(sent.point1.z));
    EXPECT_EQ(got.point2.x, Sign24(sent.point2.x));
    EXPECT_EQ(got.point2.y, Sign24(sent.point2.y));
    EXPECT_EQ(got.point2.z, Sign16(sent.point2.z));
    EXPECT_EQ(got.refValue, sent.refValue);
    EXPECT_EQ(got.refByte1, sent.refByte1);
    EXPECT_EQ(got.refByte2, sent.refByte2);
    EXPECT_EQ(got.refField3, sent.refField3 & 0xFF);
    EXPECT_STREQ(got.name, sent.name);
    EXPECT_EQ(got.unrecorded160, 0);
    EXPECT_EQ(got.unrecorded164, 0);
    EXPECT_EQ(got.itemByte, sent.itemByte & 0xFF);
    // For the other kinds the value is left unchecked, although FillBase sets it in each of them.
    if (kind3) {
        EXPECT_EQ(got.kind3Value, sent.kind3Value);
    }
}

void ExpectXY(const YQRepXY& got, const YQRepXY& sent) {
    EXPECT_EQ(got.x, Sign24(sent.x));
    EXPECT_EQ(got.y, Sign24(sent.y));
}

// Polls each millisecond for exactly this state and gives up after 20 seconds, so a replay that
// hangs fails the test instead of blocking it. The steady clock keeps the limit independent of
// changes to the system time.
bool WaitForState(IYQReplay* replay, int state) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (replay->GetReplayState() != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(DrawItems, ListsOfEveryKindComeBackAsTheStructsRecordedThem) {
    CreateYqReplayInterfaceFn create = LoadCreate();
    ASSERT_NE(create, nullptr);
    IYQReplay* replay = create();
    ASSERT_NE(replay, nullptr);
    yq::test::ScratchFolder folder("draw-items");
    const std::string path = folder / "items.rep";

    constexpr int kCount = 3;
    YQRepItem0 copied0[kCount];
    YQRepItem1 copied1[kCount];
    YQRepItem2 copied2[kCount];
    YQRepItem8 copied8[kCount];
    YQRepItem9 copied9[kCount];
    YQRepItem3 items3[kCount];
    YQRepItem4 items4[kCount];
    YQRepItem5 items5[kCount];
    YQRepItem6 items6[kCount];
    YQRepItem7 items7[kCount];
    for (int i = 0; i < kCount; ++i) {
        // The loop runs over the 44 bytes of kind 9, the longest of the copied kinds; the inner
        // checks stop at 16 bytes for kind 0 and at 28 for kinds 1, 2 and 8, which share one size.
        // Each kind has its own byte pattern, so lists that changed places would show.
        for (size_t b = 0; b < sizeof copied9[i].bytes; ++b) {
            if (b < sizeof copied0[i].bytes)
                copied0[i].bytes[b] = static_cast<unsigned char>(i + b);
            if (b < sizeof copied1[i].bytes) {
                copied1[i].bytes[b] = static_cast<unsigned char>(0x10 + i * b);
                copied2[i].bytes[b] = static_cast<unsigned char>(0x20 + i + 3 * b);
                copied8[i].bytes[b] = static_cast<unsigned char>(0xF0 - b);
            }
            copied9[i].bytes[b] = static_cast<unsigned char>(b * 5 + i);
        }
        // The seeds are spaced by ten, so no two items in any of the lists share a base: names run
        // from unit-1 to unit-43.
        FillBase(&items3[i], i + 1);
        FillBase(&items6[i], i + 11);
        FillBase(&items4[i].base, i + 21);
        items4[i].xy1 = {-1, 70000};
        items4[i].xy2 = {i, 0x7FFFFFFF};
        FillBase(&items5[i].base, i + 31);
        items5[i].xy1 = {5 * i, -5 * i};
        // The two ends of the signed 24-bit range, which must survive exactly.
        items5[i].xy2 = {8388607, -8388608};
        items5[i].point3 = {i, 2 * i, -3 * i};
        items5[i].point4 = {16777217, -1, 32768};
        FillBase(&items7[i].base, i + 41);
        items7[i].xy1 = {-100, 100};
        // The largest is 5 * 1000003 * 3 = 15000045, beyond signed 24 bits. It is compared
        // unmasked below, so values must keep more width than coordinates do.
        for (int v = 0; v < 5; ++v)
            items7[i].values[v] = (v + 1) * 1000003 * (i + 1);
    }

    replay->RecordCommand(3, 17, "xyz", 1, 2, 3);
    replay->StartRecord("draw items", 0);
    ASSERT_EQ(replay->GetReplayState(), YQ_STATE_RECORDING);
    // Indexed by kind, both for recording and for the comparison after playback, so the order here
    // must not change.
    const void* lists[10] = {copied0, copied1, copied2, items3,  items4,
                             items5,  items6,  items7,  copied8, copied9};
    // The arguments follow the format string: count, kind, items, then b. Sending kind + 1 gives
    // each list its own b, from 1 to 10.
    for (int kind = 0; kind <= 9; ++kind)
        replay->RecordCommand(3, 11, "nupb", kCount, kind, lists[kind], kind + 1);
    replay->RecordCommand(3, 12, "nups", kCount, 5, items5, "giants");
    ASSERT_EQ(replay->StopRecord(path.c_str()), 1);
    // The file is opened for playback only after the recorder is idle again.
    ASSERT_TRUE(WaitForState(replay, YQ_STATE_IDLE));

    ListHost host;
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    ASSERT_TRUE(replay->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(replay, YQ_STATE_PLAYING));
    // The body is empty because the work happens in the host's callbacks while frames play.
    while (replay->PlayFrame()) {
    }
    replay->SetDrawHost(nullptr);
    ASSERT_TRUE(WaitForState(replay, YQ_STATE_IDLE));
    replay->Release();

    // Ten lists of type 11 and the named one. This has to be an ASSERT, since the code below
    // indexes up to lists[10].
    ASSERT_EQ(host.lists.size(), 11u);
    for (int kind = 0; kind <= 9; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const ReceivedList& got = host.lists[static_cast<size_t>(kind)];
        EXPECT_EQ(got.type, 11);
        EXPECT_EQ(got.kind, kind);
        EXPECT_EQ(got.count, kCount);
        EXPECT_EQ(got.b, kind + 1);
        // Kinds that are not encoded must return byte for byte. Encoded kinds lose high bits and
        // unrecorded fields, so they are compared field by field below.
        if (!dl::IsEncoded(kind)) {
            std::vector<unsigned char> sent(
                static_cast<const unsigned char*>(lists[kind]),
                static_cast<const unsigned char*>(lists[kind]) + kCount * YQRepItemSize(kind));
            EXPECT_EQ(got.bytes, sent);
        }
    }
    for (int i = 0; i < kCount; ++i) {
        ExpectBase(host.lists[3].At<YQRepItem3>(i), items3[i], true, i);
        ExpectBase(host.lists[6].At<YQRepItem6>(i), items6[i], false, i);
        const YQRepItem4& got4 = host.lists[4].At<YQRepItem4>(i);
        ExpectBase(got4.base, items4[i].base, false, i);
        ExpectXY(got4.xy1, items4[i].xy1);
        ExpectXY(got4.xy2, items4[i].xy2);
        const YQRepItem7& got7 = host.lists[7].At<YQRepItem7>(i);
        ExpectBase(got7.base, items7[i].base, false, i);
        ExpectXY(got7.xy1, items7[i].xy1);
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ(got7.values[v], items7[i].values[v]);
    }
    // Kind 5 twice: in a type-11 list and in a named type-12 list.
    for (size_t list : {size_t{5}, size_t{10}}) {
        for (int i = 0; i < kCount; ++i) {
            const YQRepItem5& got5 = host.lists[list].At<YQRepItem5>(i);
            ExpectBase(got5.base, items5[i].base, false, i);
            ExpectXY(got5.xy1, items5[i].xy1);
            ExpectXY(got5.xy2, items5[i].xy2);
            // Compared without Sign24 or Sign16 because these values, at most 6 in size, fit any
            // recorded width.
            EXPECT_EQ(got5.point3.x, items5[i].point3.x);
            EXPECT_EQ(got5.point3.y, items5[i].point3.y);
            EXPECT_EQ(got5.point3.z, items5[i].point3.z);
            EXPECT_EQ(got5.point4.x, 1);  // 16,777,217 keeps its low 24 bits
            EXPECT_EQ(got5.point4.y, -1);
            // 32768 sets the top bit of 16, so it comes back negative.
            EXPECT_EQ(got5.point4.z, -32768);
        }
    }
    EXPECT_EQ(host.lists[10].type, 12);
    EXPECT_EQ(host.lists[10].name, "giants");
}

}  // namespace
