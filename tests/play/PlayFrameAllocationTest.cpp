// PlayFrame allocates nothing: every operator new made on the host's thread while PlayFrame
// runs is counted, over a replay of several banks with draw lists of every kind, a point-table
// exchange and the swaps between banks. The loader thread's reading is not counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "IYQReplay.h"
#include "core/HostCallbacks.h"
#include "core/ReplayState.h"
#include "facade/KYqReplay.h"
#include "platform/System.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

// Clang's sanitizer runtimes link operator new and delete statically, so the counting
// replacement cannot be linked there; the test runs in the other builds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define YQ_NO_NEW_REPLACEMENT 1
#endif
#endif

namespace {

// Checks that stepping through a replay touches the heap not at all on the calling thread. The
// replaced operator new adds to a per-thread counter while a per-thread switch is on, and the test
// turns that switch on just around each PlayFrame call. It builds a replay, lets the loader thread
// bring it to the playing state, then steps to the end with a host that tallies calls and list
// items. Those tallies matter as much as the zero: they show that the frames really delivered
// their commands.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

// malloc(0) may return null, which would look like a failure here, so an empty request asks for
// one byte. Going to malloc also keeps this function from calling itself through operator new.
[[maybe_unused]] void* CountedAllocation(std::size_t size) {
    if (t_counting) ++t_allocations;
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

#if !defined(YQ_NO_NEW_REPLACEMENT)
void* operator new(std::size_t size) {
    return CountedAllocation(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocation(size);
}
// The nothrow forms count for themselves instead of calling CountedAllocation: its bad_alloc would
// leave a noexcept function and end the process, whereas callers of these forms expect null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}
// Blocks come from malloc above, so each delete form has to hand them to free; the sized forms
// ignore the size, which free does not need.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace yq {
namespace {

using test::CommandBuilder;
using test::ReplayFileBuilder;

// Counts calls and allocates nothing.
class QuietHost : public IRepDrawHost, public IRepAuxHost {
  public:
    long calls = 0;
    // Sum of the item counts passed to OnCommand11 and OnCommand12, the two calls here that carry
    // a list.
    long itemsSeen = 0;
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        ++calls;
    }
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {
        ++calls;
    }
    void OnCommand1(const char*, int, int, unsigned short) override { ++calls; }
    void OnCommand11(unsigned char count, void*, unsigned char, unsigned char) override {
        ++calls;
        itemsSeen += count;
    }
    void OnCommand12(unsigned char count, void*, unsigned char, const char*, int, int*) override {
        ++calls;
        itemsSeen += count;
    }
    void OnCommand4(const char*, int, unsigned short) override { ++calls; }
    void OnCommand17(int, int, int) override { ++calls; }
    void OnCommand21(int, int, const void*) override { ++calls; }
    void OnCommand20(int, bool) override { ++calls; }
    void OnCommand22(const char*, int, int, unsigned char) override { ++calls; }
    void OnCommand23(const char*) override { ++calls; }
    void OnCommand24(const char*, int, int) override { ++calls; }
    void OnCommand25() override { ++calls; }
};

TEST(PlayFrameAllocation, PlayingFrameGroupsAllocatesNothing) {
#if defined(YQ_NO_NEW_REPLACEMENT)
    GTEST_SKIP() << "operator new cannot be replaced in this sanitizer build";
#endif
    test::ScratchFolder folder("yq-play-alloc");
    // Set before the replay is opened, so that the unpacked temporary files land inside the
    // scratch folder.
    platform::SetExecutablePathForTesting((folder / "host").c_str());

    constexpr int kBanks = 5;
    ReplayFileBuilder file(kBanks);
    uint16_t name = file.String("sprite");
    uint16_t ref = file.NamedRef(1, 2, 3, 4, name);
    for (int table = 0; table < 2; ++table)
        for (int p = 0; p < 4; ++p)
            file.Point(table, p + 100 * table, p, p);
    for (int bank = 1; bank <= kBanks; ++bank) {
        for (int group = 0; group < 20; ++group) {
            // Ticks rise through the whole file and never repeat: bank 1 runs from 300 to 357,
            // bank 2 starts at 600. Each group thus has a tick of its own.
            int tick = 3 * (bank * 100 + group);
            std::vector<uint16_t> ids;
            ids.push_back(file.Command(bank, CommandBuilder(17).I32(tick).I32(1).I32(2)));
            CommandBuilder sprites = CommandBuilder(11).U8(30).U8(5).U8(0);
            // The first field cycles through 1 to 4, so item 5 gets 2.
            for (int i = 0; i < 30; ++i)
                sprites.U16(1 + i % 4).U16(1).U16(ref).U8(i).Zeros(16).U16(2).U16(3);
            ids.push_back(file.Command(bank, sprites));
            CommandBuilder kind7 = CommandBuilder(12).U8(2).U8(7).U16(name);
            for (int i = 0; i < 2; ++i)
                kind7.U16(1).U16(2).U16(ref).U8(0).Zeros(30);
            ids.push_back(file.Command(bank, kind7));
            ids.push_back(file.Command(bank, CommandBuilder(11).U8(8).U8(9).U8(0).Zeros(8 * 44)));
            ids.push_back(file.Command(bank, CommandBuilder(13).U8(1).Zeros(28).U16(name)));
            ids.push_back(file.Command(bank, CommandBuilder(14).U8(1).U16(6).Zeros(20).U16(name)));
            ids.push_back(file.Command(bank, CommandBuilder(21).I32(1).I32(2).Zeros(18432)));
            ids.push_back(file.Command(bank, CommandBuilder(22).U16(name).I32(1).I32(2).U8(3)));
            ids.push_back(file.Command(bank, CommandBuilder(25)));
            // Nine commands per group, with lists of 30, 2 and 8 items: 40 items in all.
            file.Group(bank, tick, ids);
        }
    }
    const std::string path = folder / "alloc.yqr";
    ASSERT_TRUE(file.Write(path));

    QuietHost host;
    IYQReplay* replay = GetReplay();
    ASSERT_NE(replay, nullptr);
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    ASSERT_TRUE(replay->OpenReplay(path.c_str()));
    // The wait ends on success or after ten seconds; the assertion after it tells the two apart.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replay->GetReplayState() != RS_PLAYING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(replay->GetReplayState(), RS_PLAYING);

    long frames = 0;
    // Taken once loading is done, so host calls made during the load are left out of the
    // difference checked below.
    long calls = host.calls;
    bool more = true;
    while (more) {
        // Host callbacks run inside this window too, which is why QuietHost must not allocate.
        t_counting = true;
        more = replay->PlayFrame();
        t_counting = false;
        // The call that returns false is counted as well, since it still plays the last group: 99
        // true results and one false make 100.
        ++frames;
    }
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(frames, kBanks * 20);
    EXPECT_EQ(host.calls - calls, kBanks * 20 * 9);
    // 5 * 20 * 40 = 4000, counted from the start without a baseline, so the load itself must not
    // have delivered list items.
    EXPECT_EQ(host.itemsSeen, kBanks * 20 * 40);

    // Release waits for the loader to end; after it the stored pointer to the local host is
    // cleared, before that host goes out of scope.
    replay->Release();
    StoreDrawHost(nullptr);
    platform::SetExecutablePathForTesting(nullptr);
}

}  // namespace
}  // namespace yq
