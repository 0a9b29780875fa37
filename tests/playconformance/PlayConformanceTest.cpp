// Playback through the exported interface, checked call by call against ModelPlayer: replay
// files are written and packed here from their byte layout, the module plays them into
// recording hosts, and every host call (slot, arguments, handed bytes) and every PlayFrame
// result must be the predicted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <thread>

#include "IYQReplay.h"
#include "tests/playconformance/ConformanceReplay.h"
#include "tests/support/Files.h"
#include "tests/support/FrozenClock.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ScratchFolder.h"

namespace yq::conformance {
namespace {

// Set once any test hands in an aux host: the module keeps it for the rest of the process.
std::atomic<bool> g_auxHostHandedIn{false};

// Every call of both host objects, in the order the module made them.
struct CallLog {
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::thread::id> threads;  // the thread of each call
    std::function<void(const Call&)>
        onCall;  // the test's reaction to a call, on the calling thread

    std::vector<Call> Take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<Call> out;
        out.swap(calls);
        threads.clear();
        return out;
    }
};
CallLog& Log() {
    static CallLog log;
    return log;
}

class RecordingHost : public IRepDrawHost, public IRepAuxHost {
  public:
    void OnCommand14(unsigned char n, const char* text, unsigned short length, int x, int y, int o,
                     unsigned short l, short z, int b) override {
        Fmt({}, "14 n=%u text=%s length=%u x=%d y=%d o=%d l=%u z=%d b=%d", n, Name(text).c_str(),
            length, x, y, o, l, static_cast<int>(z), b);
    }
    void OnCommand13(unsigned char n, const YQRepParams13* p, const char* text,
                     unsigned short length, unsigned short l) override {
        if (p == nullptr) return Fmt({}, "13 params=<null>");
        Fmt({}, "13 n=%u params=%d,%d,%d,%u,%u,%d,%d,%u,%u text=%s length=%u l=%u", n, p->a, p->b,
            p->c, p->d, p->e, p->f, p->g, p->h, static_cast<unsigned>(p->i), Name(text).c_str(),
            length, l);
    }
    void OnCommand1(const char* name, int w, int h, unsigned short n) override {
        Fmt({}, "1 name=%s w=%d h=%d n=%u", Name(name).c_str(), w, h, n);
    }
    void OnCommand11(unsigned char count, void* items, unsigned char kind,
                     unsigned char b) override {
        Fmt(Items(count, items, kind), "11 count=%u kind=%u b=%u", count, kind, b);
    }
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name,
                     int zero, int* zeroValue) override {
        Fmt(Items(count, items, kind), "12 count=%u kind=%u name=%s zero=%d zeroValue=%s", count,
            kind, Name(name).c_str(), zero,
            zeroValue == nullptr ? "<null>" : std::to_string(*zeroValue).c_str());
    }
    void OnCommand4(const char* name, int zero, unsigned short value) override {
        Fmt({}, "4 name=%s zero=%d value=%u", Name(name).c_str(), zero, value);
    }
    void OnCommand17(int x, int y, int z) override { Fmt({}, "17 x=%d y=%d z=%d", x, y, z); }
    void OnCommand21(int x, int y, const void* data) override {
        ByteVec bytes;
        if (data != nullptr)
            bytes.assign(static_cast<const Byte*>(data), static_cast<const Byte*>(data) + 18432);
        Fmt(bytes, "21 x=%d y=%d", x, y);
    }
    void OnCommand20(int e, bool b) override { Fmt({}, "20 e=%d b=%d", e, b ? 1 : 0); }
    void OnCommand22(const char* name, int n, int v, unsigned char b) override {
        Fmt({}, "22 name=%s n=%d v=%d b=%u", Name(name).c_str(), n, v, b);
    }
    void OnCommand23(const char* name) override { Fmt({}, "23 name=%s", Name(name).c_str()); }
    void OnCommand24(const char* name, int n, int b) override {
        Fmt({}, "24 name=%s n=%d b=%d", Name(name).c_str(), n, b);
    }
    void OnCommand25() override { Fmt({}, "25"); }

  private:
    static ByteVec Items(unsigned count, const void* items, unsigned kind) {
        if (items == nullptr || kind > 9) return {};
        const Byte* p = static_cast<const Byte*>(items);
        return ByteVec(p, p + count * ItemSize(kind));
    }
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    void
    Fmt(ByteVec bytes, const char* f, ...) {
        char t[512];
        std::va_list args;
        va_start(args, f);
        std::vsnprintf(t, sizeof t, f, args);
        va_end(args);
        Call c{t, std::move(bytes), {}};
        {
            std::lock_guard<std::mutex> g(Log().mutex);
            Log().calls.push_back(c);
            Log().threads.push_back(std::this_thread::get_id());
        }
        if (Log().onCall) Log().onCall(c);
    }
};

RecordingHost& AuxHost() {
    static RecordingHost host;  // outlives every facade: the module keeps the pointer
    return host;
}

void ExpectCalls(const std::vector<Call>& expected, const std::vector<Call>& actual,
                 const std::string& where) {
    std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::string why;
        if (!Matches(expected[i], actual[i], &why)) {
            ADD_FAILURE() << where << ", call " << i << ": " << why;
            return;
        }
    }
    for (std::size_t i = n; i < expected.size(); ++i)
        ADD_FAILURE() << where << ": missing call " << i << ": " << expected[i].text;
    for (std::size_t i = n; i < actual.size(); ++i)
        ADD_FAILURE() << where << ": extra call " << i << ": " << actual[i].text;
}

// ---------------------------------------------------------------------------------------------
// Blocks by type.

ByteVec T1(int w, int h, unsigned n, unsigned name) {
    return ByteBuilder().I32(w).I32(h).U16(n).U16(name).Block();
}
ByteVec T4(unsigned value, unsigned name) {
    return ByteBuilder().U16(value).U16(name).Block();
}
ByteVec T11(unsigned count, unsigned kind, unsigned b, const ByteVec& list) {
    return ByteBuilder().U8(count).U8(kind).U8(b).Raw(list).Block();
}
ByteVec T12(unsigned count, unsigned kind, unsigned name, const ByteVec& list) {
    return ByteBuilder().U8(count).U8(kind).U16(name).Raw(list).Block();
}
ByteVec T13(unsigned n, unsigned text, unsigned length, unsigned l) {
    // a, b, c, low bytes of d and e, f, g, low bytes of h and i
    return ByteBuilder()
        .U8(n)
        .I32(-7)
        .I32(0x12345678)
        .I32(3)
        .U8(0xD1)
        .U8(0xE2)
        .I32(-100000)
        .I32(65536)
        .U8(0x81)
        .U8(0xFF)
        .U16(length)
        .U16(l)
        .U16(text)
        .Block();
}
ByteVec T14(unsigned n, unsigned text, unsigned length, unsigned z) {
    return ByteBuilder()
        .U8(n)
        .U16(length)
        .I32(-11)
        .I32(22)
        .I32(-33)
        .U16(0xBEEF)
        .U16(z)
        .I32(2)
        .U16(text)
        .Block();
}
ByteVec T17(int x, int y, int z) {
    return ByteBuilder().I32(x).I32(y).I32(z).Block();
}
ByteVec T20(int e, int b) {
    return ByteBuilder().I32(e).I32(b).Block();
}
ByteVec T21(int x, int y) {
    ByteVec data(18432);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Byte>(i * 7 + 3);
    return ByteBuilder().I32(x).I32(y).Raw(data).Block();
}
ByteVec T22(unsigned name, int n, int v, unsigned b) {
    return ByteBuilder().U16(name).I32(n).I32(v).U8(b).Block();
}
ByteVec T23(unsigned name) {
    return ByteBuilder().U16(name).Block();
}
ByteVec T24(unsigned name, int n, int b) {
    return ByteBuilder().U16(name).I32(n).I32(b).Block();
}
ByteVec T25() {
    return ByteBuilder().Block();
}
ByteVec Filler(std::size_t bodyBytes) {
    return ByteBuilder().Zeros(bodyBytes).Block();
}

// Encoded records of kinds 3..7.
ByteBuilder Base(unsigned p1, unsigned p2, unsigned ref, unsigned itemByte) {
    ByteBuilder b;
    b.U16(p1).U16(p2).U16(ref).U8(itemByte);
    return b;
}
ByteVec Rec3(unsigned p1, unsigned p2, unsigned ref, unsigned ib, std::int32_t v) {
    return Base(p1, p2, ref, ib).I32(v).Get();
}
ByteVec Rec6(unsigned p1, unsigned p2, unsigned ref, unsigned ib) {
    return Base(p1, p2, ref, ib).Zeros(4).Get();
}
ByteVec Rec4(unsigned p1, unsigned p2, unsigned ref, unsigned ib) {
    return Base(p1, p2, ref, ib)
        .Zeros(4)
        .Packed24(-1)
        .Packed24(70000)
        .Packed24(8388607)
        .Packed24(-8388608)
        .Get();
}
ByteVec Rec5(unsigned p1, unsigned p2, unsigned ref, unsigned ib, unsigned p3, unsigned p4) {
    return Base(p1, p2, ref, ib)
        .Zeros(4)
        .Packed24(5)
        .Packed24(-6)
        .Packed24(7)
        .Packed24(-8)
        .U16(p3)
        .U16(p4)
        .Get();
}
ByteVec Rec7(unsigned p1, unsigned p2, unsigned ref, unsigned ib) {
    return Base(p1, p2, ref, ib)
        .Zeros(4)
        .Packed24(-300)
        .Packed24(400)
        .I32(1)
        .I32(-2)
        .I32(3)
        .I32(0x7FFFFFFF)
        .I32(-5)
        .Get();
}
ByteVec Copied(std::size_t bytes, Byte seed) {
    ByteVec v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<Byte>(seed + i * 13);
    return v;
}
ByteVec Cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Names and references shared by the scenarios. String 5 is absent; string 2 is empty;
// string 4 is longer than an item's name field. Named reference 4 is absent among five
// entries, so it reads as a zero reference once looked up, and reference 6 resolves only
// after that lookup made the table six entries long. Point tables have the same gap at 5.
void AddTables(Replay& r) {
    r.strings = {
        {1, "alpha"},        {2, ""},    {3, "bravo text"}, {4, std::string(140, 'n')}, {6, "six"},
        {1, "second alpha"}, {0, "zero"}};
    r.namedRefs = {{1, 0x01020304, 5, 6, 7, 1}, {2, -5, 0xFF, 0, 0xAB, 4}, {3, 7, 1, 2, 3, 9},
                   {5, 99, 9, 8, 7, 2},         {6, 42, 4, 3, 2, 3},       {1, 1, 1, 1, 1, 1},
                   {0, 2, 2, 2, 2, 2}};
}
std::vector<Point> PointTable(std::int32_t base) {
    return {{1, base + 1, base + 2, base + 3},
            {2, -1, 5, -2},
            {3, 8388607, -8388608, 32767},
            {4, base - 9, -base, -32768},
            {6, base * 2, 3, 4},  // 5 is a gap among five entries
            {2, 9, 9, 9},         // read twice: the first stays
            {0, 1, 1, 1}};        // id 0 is never kept
}

// ---------------------------------------------------------------------------------------------

class PlayConformance : public ::testing::Test {
  protected:
    void SetUp() override {
        replay_ = CreateYqReplayInterface();
        ASSERT_NE(replay_, nullptr);
    }
    void TearDown() override {
        replay_->SetDrawHost(nullptr);
        replay_->Release();
        Log().onCall = nullptr;
        Log().Take();  // also stops and waits for a loader that still runs
    }

    // Plays `r` through the module and the model side by side. `drive` may act between frames:
    // it gets the frame number about to be played and returns nothing.
    void Play(const Replay& r, bool drawHost, bool auxHost,
              const std::function<void(int, ModelPlayer&)>& beforeFrame = {}) {
        if (auxHost) {
            replay_->SetAuxHost(&AuxHost());
            g_auxHostHandedIn = true;
        }
        replay_->SetDrawHost(drawHost ? static_cast<IRepDrawHost*>(&host_) : nullptr);
        Log().Take();

        const std::string path = folder_ / "conformance.rep";
        const ByteVec packed = test::PackSyncFlushed(WriteUnpacked(r));
        ASSERT_TRUE(test::WriteFile(path, packed));

        ModelPlayer model(r, drawHost, auxHost);
        model_ = &model;
        bool opened = false;
        for (int i = 0; i < 500 && !opened; ++i) {
            opened = replay_->OpenReplay(path.c_str());
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(opened);
        for (int i = 0; i < 1000 && replay_->GetReplayState() != YQ_STATE_PLAYING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(replay_->GetReplayState(), YQ_STATE_PLAYING);
        EXPECT_EQ(replay_->GetLoadTotal(), static_cast<int>(packed.size()));
        EXPECT_EQ(replay_->GetLoadDone(), static_cast<int>(packed.size()));

        // The lead-in runs on the loader thread, every frame on the thread that calls PlayFrame.
        EXPECT_EQ(Threads(), 0u) << "lead-in calls made on the test's thread";
        ExpectCalls(model.Load(), Log().Take(), "lead-in");
        for (int frame = 0; frame < 10000; ++frame) {
            if (beforeFrame) beforeFrame(frame, model);
            std::vector<Call> expected;
            const int want = model.PlayFrame(&expected);
            const bool got = replay_->PlayFrame();
            const std::string where = "frame " + std::to_string(frame);
            EXPECT_EQ(Threads(), expected.size()) << where << ": calls made on another thread";
            ExpectCalls(expected, Log().Take(), where);
            ASSERT_EQ(got, want == 1) << where;
            if (!got) break;
        }
        EXPECT_NE(replay_->GetReplayState(), YQ_STATE_PLAYING);
        EXPECT_FALSE(replay_->PlayFrame());
        model_ = nullptr;
    }

    // How many of the calls logged so far came from this thread.
    static std::size_t Threads() {
        std::lock_guard<std::mutex> g(Log().mutex);
        std::size_t mine = 0;
        for (std::thread::id t : Log().threads)
            mine += t == std::this_thread::get_id();
        return mine;
    }

    IYQReplay* replay_ = nullptr;
    RecordingHost host_;
    ModelPlayer* model_ = nullptr;
    test::ScratchFolder folder_{"yq-playconf"};
};

// Declared first: in a process that runs every case in turn, this one comes before any aux
// host is handed in (the module never forgets one).
TEST_F(PlayConformance, WithoutAnAuxHostCommands22To25AreDroppedAndTheRestPlays) {
    if (g_auxHostHandedIn) GTEST_SKIP() << "an aux host was handed in earlier in this process";
    Replay r;
    AddTables(r);
    r.banks = {{{{1, 22, T22(1, 2, 3, 4)},
                 {2, 23, T23(3)},
                 {3, 24, T24(6, 5, 6)},
                 {4, 25, T25()},
                 {5, 17, T17(9, 8, 7)},
                 {6, 14, T14(1, 3, 0, 1)}},
                {{0, {1, 2, 6, 5}}, {3, {3, 4, 5, 1}}}}};
    r.pointTables = {PointTable(0)};
    Play(r, true, false);
}

// Every type the dispatcher plays, the types it passes over, blocks shorter than their type's
// layout, unknown and empty names, id gaps and id 0 in a group list, in one bank whose lead-in
// stops at a draw list in the middle of the first group.
TEST_F(PlayConformance, OneBankWithEveryTypeNameAndIdCase) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(1000)};
    Bank b;
    b.commands = {
        {1, 17, T17(1, -2, 3)},
        {2, 1, T1(640, -480, 0xFFFF, 1)},
        {3, 20, T20(5, 2)},
        {4, 11, T11(2, 0, 9, Copied(32, 1))},
        {5, 4, T4(0x8001, 3)},
        {6, 12, T12(1, 3, 6, Rec3(1, 2, 1, 0x9A, -77))},
        {7, 13, T13(200, 3, 10, 0xFFFE)},
        {8, 14, T14(7, 1, 5, 0xFFFF)},
        {9, 21, T21(-4, 4)},
        {10, 22, T22(1, -1, 2, 0x80)},
        {11, 23, T23(3)},
        {12, 24, T24(1, 9, -9)},
        {13, 25, T25()},
        {14, 20, T20(-1, 0)},
        // passed over: types without a host call
        {20, 0, Filler(12)},
        {21, 2, Filler(7)},
        {22, 3, Filler(4)},
        {23, 5, Filler(0)},
        {24, 6, Filler(2)},
        {25, 7, Filler(2)},
        {26, 8, Filler(2)},
        {27, 9, Filler(12)},
        {28, 10, Filler(8)},
        {29, 15, Filler(19)},
        {30, 16, Filler(12)},
        {31, 18, Filler(17)},
        {32, 19, Filler(6)},
        {33, 26, Filler(12)},
        {34, 200, Filler(12)},
        {35, 255, Filler(30)},
        // passed over: shorter than the layout of their type
        {36, 17, Filler(11)},
        {37, 1, Filler(11)},
        {38, 14, Filler(24)},
        {39, 13, Filler(30)},
        {40, 21, Filler(18439)},
        {41, 24, Filler(9)},
        {42, 22, Filler(10)},
        {43, 23, Filler(1)},
        // names: 0 (null), 5 (absent: null), 2 (empty), 4 (long, passed whole)
        {44, 1, T1(1, 2, 3, 0)},
        {45, 1, T1(1, 2, 3, 5)},
        {46, 1, T1(1, 2, 3, 2)},
        {47, 23, T23(4)},
        {48, 4, T4(1, 0)},
        {49, 12, T12(0, 0, 5, {})},
        // 50 is missing (an id gap); 51 resolves only once 50 was looked up
        {51, 17, T17(51, 51, 51)},
        {52, 14, T14(1, 2, 0, 0x8000)},
        // a second entry under an id already read is dropped
        {5, 17, T17(-5, -5, -5)},
    };
    b.groups = {
        {0, {1, 2, 3, 4, 1, 5}},
        {3, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {6, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 1}},
        {9, {36, 37, 38, 39, 40, 41, 42, 43, 13}},
        {12, {44, 45, 46, 47, 48, 49}},
        {15, {}},
        {18, {0, 51, 0, 50, 51, 52, 99, 0}},
        {21, {51, 13}},
        {3, {13}},  // a group read twice keeps its first list
    };
    r.banks = {b};
    Play(r, true, true);
}

// Entries the reader does not keep: a size field of 0 (no block bytes follow) and a block
// whose first word disagrees with the size field. Their ids read as gaps, so a dropped draw
// list neither plays nor ends the lead-in.
TEST_F(PlayConformance, DroppedEntriesReadAsGaps) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(0)};
    ByteVec liar = T17(7, 7, 7);
    liar[0] = 13;  // the block claims 13 bytes but the entry holds 14
    r.banks = {{{{1, 17, T17(1, 2, 3)},
                 {2, 11, T11(1, 0, 0, Copied(16, 1)), 0},
                 {3, 17, liar},
                 {4, 14, T14(1, 1, 0, 0)},
                 {5, 25, T25()}},
                {{0, {1, 2, 3, 5, 4, 1}}, {3, {2, 5}}}}};
    Play(r, true, true);
}

// Draw lists of every kind: copied kinds byte for byte, kinds 3..7 rebuilt from references,
// points and packed pairs, and the decoder's stops and leftovers that the next list shows.
TEST_F(PlayConformance, DrawListsOfEveryKindAndTheirUnresolvedParts) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(-50)};
    Bank b;
    b.commands = {
        {1, 17, T17(0, 0, 0)},
        {2, 11, T11(3, 1, 1, Copied(84, 10))},
        {3, 11, T11(2, 2, 2, Copied(56, 20))},
        {4, 11, T11(1, 8, 3, Copied(28, 30))},
        {5, 12, T12(2, 9, 1, Copied(88, 40))},
        {6, 11, T11(2, 3, 4, Cat({Rec3(1, 2, 1, 0x11, 123), Rec3(3, 4, 2, 0xFE, -1)}))},
        {7, 11, T11(2, 4, 5, Cat({Rec4(2, 3, 3, 1), Rec4(4, 1, 3, 2)}))},
        {8, 12, T12(2, 5, 3, Cat({Rec5(1, 2, 1, 3, 0, 4), Rec5(4, 3, 2, 4, 3, 77)}))},
        {9, 11, T11(1, 6, 6, Rec6(3, 1, 3, 0x66))},
        {10, 12, T12(2, 7, 0, Cat({Rec7(1, 4, 1, 7), Rec7(2, 2, 2, 8)}))},
        // kind 3 with unresolved points keeps the point fields and goes on
        {11, 11, T11(2, 3, 7, Cat({Rec3(0, 99, 2, 0x33, 5), Rec3(1, 0, 3, 0x44, 6)}))},
        // kinds 4..7 stop at an unresolved point 2, or point 1 after point 2 was written
        {12, 11, T11(2, 4, 8, Cat({Rec4(1, 0, 1, 9), Rec4(1, 2, 1, 9)}))},
        {13, 11, T11(2, 5, 9, Cat({Rec5(0, 1, 1, 9, 1, 1), Rec5(1, 2, 1, 9, 1, 1)}))},
        {14, 11, T11(1, 6, 10, Rec6(1, 88, 2, 1))},
        {15, 11, T11(2, 7, 11, Cat({Rec7(3, 3, 3, 2), Rec7(99, 1, 1, 3)}))},
        // an unresolved named reference stops the list at that item
        {16, 11,
         T11(3, 3, 12, Cat({Rec3(4, 4, 1, 1, 1), Rec3(1, 1, 0, 2, 2), Rec3(2, 2, 1, 3, 3)}))},
        {17, 11, T11(2, 6, 13, Cat({Rec6(1, 1, 77, 4), Rec6(2, 2, 1, 4)}))},
        // reference 6 lies above the count until reference 4 (a gap) was looked up; point 6
        // likewise until point 5
        {18, 11, T11(2, 3, 14, Cat({Rec3(1, 2, 6, 1, 1), Rec3(1, 2, 4, 1, 1)}))},
        {19, 11, T11(2, 3, 15, Cat({Rec3(2, 1, 4, 2, 2), Rec3(6, 5, 5, 2, 2)}))},
        // count 0, kinds above 9, a count larger than the records in the block
        {20, 11, T11(0, 3, 16, {})},
        {21, 12, T12(0, 1, 2, Copied(28, 50))},
        {22, 11, T11(4, 10, 17, Copied(40, 60))},
        {23, 12, T12(9, 255, 1, {})},
        {24, 11, T11(5, 3, 18, Cat({Rec3(1, 1, 1, 5, 5), Rec3(2, 2, 2, 6, 6)}))},
        {25, 11, T11(3, 0, 19, Copied(40, 70))},
        {26, 11, T11(255, 5, 20, {})},
    };
    b.groups = {
        {0, {1, 2, 3, 4, 5}}, {3, {6, 7, 8, 9, 10}},  {6, {11, 12, 13, 14, 15}}, {9, {16, 17}},
        {12, {18, 19, 18}},   {15, {20, 21, 22, 23}}, {18, {24, 25, 26, 24}},
    };
    r.banks = {b};
    Play(r, true, true);
}

// The lead-in stops at the first command of type 11, 13 or 14, wherever it stands; without
// one it plays the whole bank and the first frame ends the playback.
TEST_F(PlayConformance, LeadInStopsAtTheFirstType11Or13Or14) {
    struct Case {
        const char* name;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {"type 13 in the middle of the first group", {{0, {1, 2, 5, 3, 4}}, {3, {4}}}},
        {"type 14 in the middle of a later group", {{0, {1, 2}}, {3, {3, 6, 1}}, {6, {2}}}},
        {"type 11 first of all", {{0, {7, 1}}, {3, {2}}}},
        {"none at all", {{0, {1, 2}}, {3, {3, 4}}, {6, {1}}}},
        {"no group at all", {}},
        {"only empty groups before it", {{0, {}}, {3, {}}, {6, {1, 6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replay r;
        AddTables(r);
        r.pointTables = {PointTable(0)};
        r.banks = {{{{1, 17, T17(1, 1, 1)},
                     {2, 1, T1(2, 2, 2, 1)},
                     {3, 25, T25()},
                     {4, 20, T20(1, 1)},
                     {5, 13, T13(1, 3, 4, 5)},
                     {6, 14, T14(1, 1, 5, 1)},
                     {7, 11, T11(1, 0, 0, Copied(16, 3))}},
                    c.groups}};
        Play(r, true, true);
    }
}

// Eight banks: ids are per bank, banks 1..3 take their points from table 0, banks 4..6 from
// table 1 and banks 7 and 8 from table 2, each holding other points under the same ids; one
// version-13 file of two banks.
TEST_F(PlayConformance, BanksAndPointTablesInTurn) {
    for (std::uint8_t version : {14, 13}) {
        SCOPED_TRACE(version);
        Replay r;
        r.version = version;
        AddTables(r);
        r.pointTables = {PointTable(10), PointTable(-20000), PointTable(300000)};
        const int banks = version == 14 ? 8 : 2;
        for (int n = 1; n <= banks; ++n) {
            Bank b;
            b.commands = {{1, 17, T17(n, n, n)},
                          {2, 11,
                           T11(2, 3, static_cast<unsigned>(n),
                               Cat({Rec3(1, 2, 1, 1, n), Rec3(4, 6, 2, 2, n)}))},
                          {3, 12, T12(1, 5, 1, Rec5(2, 1, 3, 0, 3, 4))}};
            if (n == 2) std::swap(b.commands[0].id, b.commands[2].id);
            b.groups = {{3 * n, {1, 2}}, {100 * n, {3}}, {100 * n + 3, {}}};
            if (n == 3) b.groups = {{0, {2, 3, 1}}};
            if (n == 4) std::reverse(b.groups.begin(), b.groups.end());  // any order is read
            r.banks.push_back(b);
        }
        Play(r, true, true);
    }
}

// A bank without groups ends the playback at the call after the swap into it, though more
// banks follow; a replay without banks (but with the point table 0 that every replay holds)
// plays nothing.
TEST_F(PlayConformance, ABankWithoutGroupsEndsThePlayback) {
    for (int emptyBank : {1, 2, 3}) {
        SCOPED_TRACE(emptyBank);
        Replay r;
        AddTables(r);
        r.pointTables = {PointTable(0), PointTable(5)};
        for (int n = 1; n <= 4; ++n) {
            Bank b;
            b.commands = {{1, 17, T17(n, 0, 0)}, {2, 14, T14(1, 1, 0, 0)}};
            if (n != emptyBank) b.groups = {{0, {1, 2}}, {3, {2, 1}}};
            r.banks.push_back(b);
        }
        Play(r, true, true);
    }
    Replay none;
    AddTables(none);
    none.pointTables = {PointTable(0)};
    Play(none, true, true);
}

// A second playback sees only its own file: strings, named references, points and commands
// of the first one are gone, and a PausePlay left over from the first is forgotten.
TEST_F(PlayConformance, ASecondPlaybackStartsFromEmptyTables) {
    Replay first;
    AddTables(first);
    first.pointTables = {PointTable(0)};
    first.banks = {{{{1, 1, T1(1, 1, 1, 6)},
                     {2, 11, T11(1, 3, 0, Rec3(6, 1, 6, 1, 1))},
                     {3, 17, T17(3, 3, 3)}},
                    {{0, {1, 2, 3}}, {3, {3, 1}}}}};
    Play(first, true, true);
    replay_->PausePlay();

    Replay second;
    second.strings = {{1, "only"}};
    second.namedRefs = {{1, 3, 3, 3, 3, 6}};
    second.pointTables = {{{1, 7, 7, 7}}};
    second.banks = {{{{1, 1, T1(2, 2, 2, 6)},
                      {2, 11, T11(2, 3, 1, Cat({Rec3(1, 1, 1, 2, 2), Rec3(2, 1, 2, 3, 3)}))},
                      {3, 1, T1(4, 4, 4, 1)}},
                     {{0, {1, 3, 2, 4}}, {3, {2}}}}};
    Play(second, true, true);
}

// Without a draw host nothing is called, not even the aux host, and the frames run as usual.
TEST_F(PlayConformance, WithoutADrawHostNothingIsCalled) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(0)};
    r.banks = {{{{1, 22, T22(1, 1, 1, 1)}, {2, 25, T25()}, {3, 14, T14(1, 1, 0, 0)}},
                {{0, {1, 2, 3}}, {3, {2}}, {6, {1}}}},
               {{{1, 17, T17(1, 1, 1)}}, {{0, {1}}}}};
    Play(r, false, true);
}

// Pause before a frame and from inside a host call: the same group plays again and again, the
// next frame after ResumePlay plays it once more and moves on. A pause set while nothing plays
// is forgotten by the next OpenReplay.
TEST_F(PlayConformance, PauseReplaysTheSameGroupAndResumeMovesOn) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(0)};
    r.banks = {
        {{{1, 17, T17(1, 0, 0)}, {2, 17, T17(2, 0, 0)}, {3, 23, T23(1)}, {4, 14, T14(1, 1, 0, 0)}},
         {{0, {4, 1}}, {3, {2, 3, 1}}, {6, {1}}, {9, {2}}}},
        {{{1, 25, T25()}, {2, 17, T17(3, 3, 3)}}, {{0, {1, 2}}, {3, {2}}}}};
    replay_->PausePlay();
    bool pauseInCall = false;
    auto onCall = [&](const Call& c) {
        if (pauseInCall && c.text == "23 name='alpha'") replay_->PausePlay();
    };
    Log().onCall = onCall;
    Play(r, true, true, [&](int frame, ModelPlayer& model) {
        model.onCall = [&](const Call& c) {
            if (pauseInCall && c.text == "23 name='alpha'") model.SetControl(ModelPlayer::kPause);
        };
        switch (frame) {
            case 0:
                replay_->PausePlay();
                model.SetControl(ModelPlayer::kPause);
                break;
            case 3:
                replay_->ResumePlay();
                model.SetControl(ModelPlayer::kRun);
                pauseInCall = true;
                break;
            case 4:  // paused by the type-23 call of the previous frame
            case 5:
                break;
            case 6:
                pauseInCall = false;
                replay_->ResumePlay();
                model.SetControl(ModelPlayer::kRun);
                break;
            case 8:  // last group of bank 1: a pause holds the swap back as well
                replay_->PausePlay();
                model.SetControl(ModelPlayer::kPause);
                break;
            case 10:
                replay_->ResumePlay();
                model.SetControl(ModelPlayer::kRun);
                break;
            default:
                break;
        }
    });
}

// A stop asked for inside a host call lets the group finish and PlayFrame return 1; the next
// call plays nothing, waits only until the loader has cleaned up (never the full second: the
// module's clock stands still from the frame of the stop on, so only the loader ends the wait)
// and returns 0.
TEST_F(PlayConformance, StopFromAHostCallEndsAtTheNextFrameOnceTheLoaderHasCleanedUp) {
    Replay r;
    AddTables(r);
    r.pointTables = {PointTable(0)};
    r.banks = {{{{1, 17, T17(1, 0, 0)}, {2, 25, T25()}, {3, 14, T14(1, 1, 0, 0)}},
                {{0, {3}}, {3, {1, 2, 1}}, {6, {1}}, {9, {2}}}}};
    Log().onCall = [&](const Call& c) {
        if (c.text == "25") replay_->StopPlay();
    };
    std::unique_ptr<test::FrozenClock> clock;
    Play(r, true, true, [&](int frame, ModelPlayer& model) {
        model.onCall = [&](const Call& c) {
            if (c.text == "25") model.SetControl(ModelPlayer::kStop);
        };
        if (frame == 2) clock = std::make_unique<test::FrozenClock>();
    });
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->GaveUp());
    clock.reset();
    EXPECT_EQ(replay_->GetReplayState(), YQ_STATE_IDLE);
}

}  // namespace
}  // namespace yq::conformance
