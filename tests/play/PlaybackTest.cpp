// Playback through the facade: opening, the loader thread and its lead-in, PlayFrame across
// banks and point tables, pause, resume, stop, the refusals of OpenReplay and the clean-up.
// Replay files are written with the file classes (ReplayFileBuilder).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "core/HostCallbacks.h"
#include "core/ReplayState.h"
#include "facade/KYqReplay.h"
#include "hostkit/ReplayCheckingHost.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "play/K2DPlay.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/FrozenClock.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using test::CommandBuilder;
using test::ReplayFileBuilder;
using yqhost::ReplayCallFormat;
using Calls = std::vector<std::string>;

yqhost::ReplayCheckingHost& Host() {
    static yqhost::ReplayCheckingHost host;
    return host;
}

CommandBuilder Camera(int x, int y, int z) {
    return CommandBuilder(17).I32(x).I32(y).I32(z);
}
std::string CameraCall(int x, int y, int z) {
    return ReplayCallFormat::Call17(x, y, z);
}
// A kind-0 draw list of one 16-byte item whose first byte is `tag`.
CommandBuilder Tiles(int tag) {
    return CommandBuilder(11).U8(1).U8(0).U8(0).U8(static_cast<unsigned>(tag)).Zeros(15);
}
std::string TilesCall(int tag) {
    uint8_t item[16] = {static_cast<uint8_t>(tag)};
    return ReplayCallFormat::Call11(1, item, 0, 0);
}

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::make_unique<test::ScratchFolder>("yq-play");
        dir_ = folder_->Path();
        // Temporary replay files go below the (pretended) executable's folder, here dir_.
        platform::SetExecutablePathForTesting((*folder_ / "host").c_str());
        replay_ = GetReplay();
        ASSERT_NE(replay_, nullptr);
        Host().Take();
        replay_->SetDrawHost(&Host());
        replay_->SetAuxHost(&Host());
    }
    void TearDown() override {
        // Stops a loader that is still running and waits for it.
        if (PeekReplay() != nullptr) PeekReplay()->Release();
        StoreDrawHost(nullptr);
        platform::SetThreadStartFailureForTesting(false);
        platform::SetThreadStartedHookForTesting(nullptr);
        platform::SetMonotonicClockForTesting(nullptr);
        K2DPlay::SetBankReadDelayForTesting(0);
        platform::SetExecutablePathForTesting(nullptr);
        folder_.reset();
    }

    K2DPlay* Player() { return static_cast<K2DPlay*>(GetPlayer()); }
    std::string PathOf(const char* name) { return (dir_ / name).string(); }

    bool WaitForState(int state, int milliseconds = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (replay_->GetReplayState() != state) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool WaitForLoaderEnd() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (K2DPlay::IsLoaderRunning()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    int TempFiles() {
        std::error_code error;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(dir_ / "UserData" / "Temp", error);
             !error && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    // Opens `path` and waits until the loader has played the lead-in.
    void OpenAndWait(const std::string& path) {
        ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
        ASSERT_TRUE(WaitForState(RS_PLAYING));
    }
    // One PlayFrame: its result and the calls it made.
    std::pair<bool, Calls> Frame() {
        bool result = replay_->PlayFrame();
        return {result, Host().Take()};
    }

    std::unique_ptr<test::ScratchFolder> folder_;
    std::filesystem::path dir_;
    IYQReplay* replay_ = nullptr;
};

TEST_F(PlaybackTest, LeadInPlaysUpToTheFirstDrawCommandAndThatGroupPlaysAgainInFull) {
    ReplayFileBuilder file(1);
    uint16_t a = file.Command(1, Camera(1, 2, 3));
    uint16_t b = file.Command(1, CommandBuilder(20).I32(9).I32(1));
    uint16_t c = file.Command(1, Camera(4, 5, 6));
    uint16_t d = file.Command(1, Tiles(1));
    uint16_t e = file.Command(1, CommandBuilder(25));
    uint16_t f = file.Command(1, CommandBuilder(14).U8(1).U16(0).Zeros(22));
    file.Group(1, 0, {a, b});
    file.Group(1, 3, {c, d, e});
    file.Group(1, 6, {f});
    ASSERT_TRUE(file.Write(PathOf("a.yqr")));

    int offThreadBefore = Host().CallsOffHostThread();
    OpenAndWait(PathOf("a.yqr"));
    EXPECT_EQ(Host().Take(),
              (Calls{CameraCall(1, 2, 3), ReplayCallFormat::Call20(9, true), CameraCall(4, 5, 6)}));
    EXPECT_EQ(Host().CallsOffHostThread() - offThreadBefore, 3) << "the lead-in runs on the loader";

    EXPECT_EQ(Frame(), std::make_pair(true, Calls{CameraCall(4, 5, 6), TilesCall(1),
                                                  ReplayCallFormat::Call25()}));
    // One bank: the call that consumes its last group ends the playback.
    EXPECT_EQ(
        Frame(),
        std::make_pair(false, Calls{ReplayCallFormat::Call14(1, nullptr, 0, 0, 0, 0, 0, 0, 0)}));
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(Host().CallsOffHostThread() - offThreadBefore, 3);
}

TEST_F(PlaybackTest, AFirstBankWithoutDrawCommandsPlaysWhollyInTheLeadIn) {
    struct Case {
        const char* what;
        bool withGroups;
    };
    for (const Case& c :
         {Case{"groups without 11, 13, 14", true}, Case{"no group at all", false}}) {
        SCOPED_TRACE(c.what);
        ReplayFileBuilder file(1);
        if (c.withGroups) {
            file.Group(1, 0, {file.Command(1, Camera(1, 1, 1))});
            file.Group(1, 3, {file.Command(1, CommandBuilder(25))});
        }
        ASSERT_TRUE(file.Write(PathOf("b.yqr")));
        OpenAndWait(PathOf("b.yqr"));
        EXPECT_EQ(Host().Take(), c.withGroups
                                     ? (Calls{CameraCall(1, 1, 1), ReplayCallFormat::Call25()})
                                     : Calls{});
        EXPECT_EQ(Player()->framesLeft, 0);
        EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
        EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    }
}

TEST_F(PlaybackTest, PausePlaysTheSameGroupAgainAndResumeMovesOnAfterIt) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(1, 3, {file.Command(1, Camera(1, 0, 0))});
    file.Group(1, 6, {file.Command(1, Camera(2, 0, 0))});
    ASSERT_TRUE(file.Write(PathOf("p.yqr")));

    // A pause set while nothing plays stays until the next open resets it.
    replay_->PausePlay();
    EXPECT_EQ(Player()->control, PC_PAUSE);
    OpenAndWait(PathOf("p.yqr"));
    EXPECT_EQ(Player()->control, PC_RUN);
    EXPECT_EQ(Host().Take(), Calls{});

    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    replay_->PausePlay();
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{CameraCall(1, 0, 0)}));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{CameraCall(1, 0, 0)}));
    replay_->ResumePlay();
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{CameraCall(1, 0, 0)}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{CameraCall(2, 0, 0)}));
}

TEST_F(PlaybackTest, StopDuringLoadingEndsTheLoadAndTheLoaderCleansUp) {
    ReplayFileBuilder file(2);
    file.Group(1, 0, {file.Command(1, Camera(1, 0, 0)), file.Command(1, Tiles(1))});
    file.Group(2, 3, {file.Command(2, Camera(2, 0, 0))});
    ASSERT_TRUE(file.Write(PathOf("s.yqr")));

    // A slow disk: the stop surely comes while bank 1 is being read.
    K2DPlay::SetBankReadDelayForTesting(150);
    ASSERT_TRUE(replay_->OpenReplay(PathOf("s.yqr").c_str()));
    replay_->StopPlay();
    // The load ends without PlayFrame: no lead-in reaches the host, and the state goes back to
    // idle instead of playing.
    ASSERT_TRUE(WaitForLoaderEnd());
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_STOPPED);
    EXPECT_EQ(Host().Take(), Calls{});
    K2DPlay* player = Player();
    EXPECT_EQ(player->curCommands, nullptr);
    EXPECT_EQ(player->otherCommands, nullptr);
    EXPECT_EQ(player->curFrames, nullptr);
    EXPECT_EQ(player->otherFrames, nullptr);
    EXPECT_EQ(player->curPoints, nullptr);
    EXPECT_EQ(player->otherPoints, nullptr);
    EXPECT_EQ(player->commandsA.ReverseCount() + player->commandsB.ReverseCount(), 0);
    EXPECT_EQ(player->framesA.GroupCount() + player->framesB.GroupCount(), 0);
    EXPECT_EQ(player->strings.ReverseCount() + player->namedRefs.ReverseCount() +
                  player->pointsA.ReverseCount() + player->pointsB.ReverseCount(),
              0);
    EXPECT_EQ(TempFiles(), 0);
    // The loader lowers its flags on its way out.
    EXPECT_EQ(player->GetFlagA(), 0);
    EXPECT_EQ(player->GetFlagB(), 0);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));

    // The next open plays the file from its start.
    K2DPlay::SetBankReadDelayForTesting(0);
    OpenAndWait(PathOf("s.yqr"));
    EXPECT_EQ(Host().Take(), Calls{CameraCall(1, 0, 0)});
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{CameraCall(1, 0, 0), TilesCall(1)}));
}

// A stop asked for once the load has reached RS_PLAYING is taken by the next PlayFrame, which
// returns as soon as the loader has emptied everything, not when its bound of a second is over:
// the module's clock stands still meanwhile, so only the loader can end the wait.
TEST_F(PlaybackTest, StopAfterLoadingEndsAtTheFirstFrameAndTheLoaderCleansUp) {
    ReplayFileBuilder file(2);
    file.Group(1, 0, {file.Command(1, Camera(1, 0, 0)), file.Command(1, Tiles(1))});
    file.Group(2, 3, {file.Command(2, Camera(2, 0, 0))});
    ASSERT_TRUE(file.Write(PathOf("s.yqr")));

    OpenAndWait(PathOf("s.yqr"));
    EXPECT_EQ(Host().Take(), Calls{CameraCall(1, 0, 0)});
    replay_->StopPlay();

    {
        test::FrozenClock clock;
        EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
        EXPECT_FALSE(clock.GaveUp());
    }
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    EXPECT_EQ(Player()->control, PC_RUN);
    EXPECT_EQ(TempFiles(), 0);
    EXPECT_TRUE(WaitForLoaderEnd());
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
}

TEST_F(PlaybackTest, StopWhilePlayingEndsAtTheNextFrameWithoutPlayingIt) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(1, 3, {file.Command(1, Tiles(2))});
    file.Group(1, 6, {file.Command(1, Tiles(3))});
    ASSERT_TRUE(file.Write(PathOf("s.yqr")));
    OpenAndWait(PathOf("s.yqr"));

    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    replay_->StopPlay();
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(Player()->control, PC_RUN);

    // A game that stops replays one after the other: each stop returns as soon as the loader
    // has let go of its file and tables (the module's clock stands still, so no wait ends by
    // its bound), and the next open is accepted right away.
    test::FrozenClock clock;
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(replay_->OpenReplay(PathOf("s.yqr").c_str()));
        ASSERT_TRUE(WaitForState(RS_PLAYING));
        EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
        replay_->StopPlay();
        EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
        EXPECT_EQ(Player()->curCommands, nullptr);
        EXPECT_EQ(TempFiles(), 0);
    }
    EXPECT_FALSE(clock.GaveUp());
}

TEST_F(PlaybackTest, ABankWithoutGroupsEndsThePlaybackAtTheCallAfterTheSwap) {
    ReplayFileBuilder file(3);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(1, 3, {file.Command(1, Tiles(2))});
    file.Group(3, 6, {file.Command(3, Tiles(3))});  // behind the empty bank 2: never played
    ASSERT_TRUE(file.Write(PathOf("e.yqr")));
    OpenAndWait(PathOf("e.yqr"));

    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(2)}));  // swaps into bank 2
    EXPECT_EQ(Player()->currentBank, 2);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
}

TEST_F(PlaybackTest, EveryBankPlaysWithThePointTableOfItsThreeBanks) {
    // Eleven banks, point tables 0..3. Bank n lists one kind-3 sprite whose points are ids 1
    // and 2 of its point table; table k holds the points (1000k + 1, ..) and (1000k + 2, ..).
    constexpr int kBanks = 11;
    ReplayFileBuilder file(kBanks);
    uint16_t name = file.String("unit");
    uint16_t ref = file.NamedRef(5, 1, 2, 3, name);
    for (int table = 0; table < 4; ++table) {
        file.Point(table, 1000 * table + 1, 10, 1);
        file.Point(table, 1000 * table + 2, 20, 2);
    }
    for (int bank = 1; bank <= kBanks; ++bank) {
        CommandBuilder sprite =
            CommandBuilder(11).U8(1).U8(3).U8(0).U16(1).U16(2).U16(ref).U8(0).I32(bank);
        // Banks of one and of two groups, so the cursor runs over bank ends of either kind.
        file.Group(bank, 3 * bank, {file.Command(bank, sprite)});
        if (bank % 2 == 0) file.Group(bank, 3 * bank + 1, {file.Command(bank, Camera(bank, 0, 0))});
    }
    ASSERT_TRUE(file.Write(PathOf("t.yqr")));
    OpenAndWait(PathOf("t.yqr"));

    for (int bank = 1; bank <= kBanks; ++bank) {
        SCOPED_TRACE(bank);
        int table = (bank - 1) / 3;
        uint8_t item[172] = {};
        ReplayCallFormat::PutI32(item + 0, 1000 * table + 1);
        ReplayCallFormat::PutI32(item + 4, 10);
        ReplayCallFormat::PutI32(item + 8, 1);
        ReplayCallFormat::PutI32(item + 12, 1000 * table + 2);
        ReplayCallFormat::PutI32(item + 16, 20);
        ReplayCallFormat::PutI32(item + 20, 2);
        ReplayCallFormat::PutI32(item + 24, 5);
        item[28] = 1;
        item[29] = 2;
        item[30] = 3;
        std::memcpy(item + 32, "unit", 5);
        ReplayCallFormat::PutI32(item + 168, bank);
        bool last = bank == kBanks;
        if (bank % 2 == 0) {
            EXPECT_EQ(Frame(),
                      std::make_pair(true, Calls{ReplayCallFormat::Call11(1, item, 3, 0)}));
            EXPECT_EQ(Frame(), std::make_pair(!last, Calls{CameraCall(bank, 0, 0)}));
        } else {
            EXPECT_EQ(Frame(),
                      std::make_pair(!last, Calls{ReplayCallFormat::Call11(1, item, 3, 0)}));
        }
        if (!last) {
            EXPECT_EQ(Player()->currentBank, bank + 1);
        }
    }
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
}

// The loader reads every bank slowly: a PlayFrame that reaches the end of a bank must wait for
// the read, and every bank plays whole, however soon the host asks for it.
TEST_F(PlaybackTest, TheBankHandOverWaitsForASlowLoader) {
    constexpr int kBanks = 5;
    ReplayFileBuilder file(kBanks);
    for (int bank = 1; bank <= kBanks; ++bank) {
        file.Group(bank, 3 * bank, {file.Command(bank, Tiles(bank))});
        file.Group(bank, 3 * bank + 3, {file.Command(bank, Camera(bank, 1, 2))});
    }
    ASSERT_TRUE(file.Write(PathOf("slow.yqr")));
    K2DPlay::SetBankReadDelayForTesting(40);
    OpenAndWait(PathOf("slow.yqr"));
    for (int bank = 1; bank <= kBanks; ++bank) {
        SCOPED_TRACE(bank);
        EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(bank)}));
        EXPECT_EQ(Frame(), std::make_pair(bank < kBanks, Calls{CameraCall(bank, 1, 2)}));
    }
    K2DPlay::SetBankReadDelayForTesting(0);
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
}

TEST_F(PlaybackTest, WithoutADrawHostPlaybackRunsOnAndCallsNothing) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Camera(1, 1, 1)), file.Command(1, Tiles(1))});
    file.Group(
        1, 3,
        {file.Command(1, CommandBuilder(22).U16(0).Zeros(9)), file.Command(1, CommandBuilder(25))});
    ASSERT_TRUE(file.Write(PathOf("h.yqr")));
    replay_->SetDrawHost(nullptr);  // the aux host stays set
    OpenAndWait(PathOf("h.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(Host().Take(), Calls{});
}

TEST_F(PlaybackTest, UnresolvedIdsArePassedOverInTheLeadInAndInFrames) {
    ReplayFileBuilder file(1);
    uint16_t a = file.Command(1, Camera(1, 0, 0));
    uint16_t b = file.Command(1, CommandBuilder(25));
    uint16_t c = file.Command(1, Tiles(7));
    file.Group(1, 0, {0, a, 42, b});
    file.Group(1, 3, {99, c, 0, a});
    ASSERT_TRUE(file.Write(PathOf("u.yqr")));
    OpenAndWait(PathOf("u.yqr"));
    EXPECT_EQ(Host().Take(), (Calls{CameraCall(1, 0, 0), ReplayCallFormat::Call25()}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{TilesCall(7), CameraCall(1, 0, 0)}));
}

TEST_F(PlaybackTest, OpenReplayIsRefusedWhileAnythingRunsAndLeavesItAlone) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(1, 3, {file.Command(1, Tiles(2))});
    ASSERT_TRUE(file.Write(PathOf("r.yqr")));
    const std::string path = PathOf("r.yqr");

    EXPECT_FALSE(replay_->OpenReplay(nullptr));
    replay_->SetReplayState(RS_RECORDING);
    EXPECT_FALSE(replay_->OpenReplay(path.c_str()));
    EXPECT_EQ(replay_->GetReplayState(), RS_RECORDING);
    replay_->SetReplayState(RS_IDLE);
    EXPECT_EQ(TempFiles(), 0);

    // A second open before the first loader got going, and one during the playback.
    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    EXPECT_FALSE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    EXPECT_FALSE(replay_->OpenReplay(path.c_str()));
    EXPECT_EQ(TempFiles(), 1);
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{TilesCall(2)}));

    // Right after the end the loader may still be winding down: a new open waits for it.
    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
}

TEST_F(PlaybackTest, AStateSetByTheHostDuringPlaybackNeitherReloadsNorLeavesTablesBehind) {
    ReplayFileBuilder file(2);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(1, 3, {file.Command(1, Tiles(2))});
    file.Group(2, 6, {file.Command(2, Tiles(3))});
    ASSERT_TRUE(file.Write(PathOf("x.yqr")));
    // Longer than several polls of the loader.
    const auto kSeveralPolls = std::chrono::milliseconds(60);

    // Another non-idle state: PlayFrame plays nothing meanwhile, the loader keeps the tables,
    // and the playback goes on where it was once the state is back.
    OpenAndWait(PathOf("x.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    replay_->SetReplayState(RS_REC_PAUSED);
    std::this_thread::sleep_for(kSeveralPolls);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_TRUE(K2DPlay::IsLoaderRunning());
    replay_->SetReplayState(RS_PLAYING);
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(2)}));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{TilesCall(3)}));
    ASSERT_TRUE(WaitForLoaderEnd());

    // RS_IDLE: the loader does not load again over the tables in use; it ends the playback.
    // A PlayFrame after the state is forced back finds nothing to play.
    OpenAndWait(PathOf("x.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    replay_->SetReplayState(RS_IDLE);
    ASSERT_TRUE(WaitForLoaderEnd());
    EXPECT_EQ(Host().Take(), Calls{});
    EXPECT_EQ(TempFiles(), 0);
    replay_->SetReplayState(RS_PLAYING);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    OpenAndWait(PathOf("x.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
}

TEST_F(PlaybackTest, PathsOfUpTo260CharactersAreAccepted) {
    // Neither file exists: an accepted path starts a loader that finds nothing and goes idle.
    std::string base = PathOf("");
    std::string fits = base + std::string(260 - base.size(), 'x');
    std::string tooLong = ReplayCallFormat::Cat(fits, "x");
    EXPECT_FALSE(replay_->OpenReplay(tooLong.c_str()));
    EXPECT_EQ(TempFiles(), 0);
    EXPECT_TRUE(replay_->OpenReplay(fits.c_str()));
    EXPECT_STREQ(Player()->replayPath, fits.c_str());
    ASSERT_TRUE(WaitForLoaderEnd());
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
}

TEST_F(PlaybackTest, AFileThatIsNotAReplayReturnsToIdleAndLeavesNoTemporaryFile) {
    const std::string empty = PathOf("empty.yqr");
    const std::string garbage = PathOf("garbage.yqr");
    std::FILE* f = std::fopen(empty.c_str(), "wb");
    std::fclose(f);
    f = std::fopen(garbage.c_str(), "wb");
    std::fputs("this is not a zlib stream at all", f);
    std::fclose(f);
    for (const std::string& path : {PathOf("missing.yqr"), empty, garbage}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
        ASSERT_TRUE(WaitForLoaderEnd());
        EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
        EXPECT_EQ(TempFiles(), 0);
        EXPECT_FALSE(replay_->PlayFrame());
        EXPECT_EQ(Host().Take(), Calls{});
    }
}

// What a host polling GetReplayState() sees from the moment OpenReplay returns true: loading,
// until the load has either reached RS_PLAYING or failed (then RS_IDLE, for good). A load may
// end before the first look; an RS_IDLE is never seen before the loader has looked at the file.
TEST_F(PlaybackTest, FromASuccessfulOpenTheStateReadsLoadingUntilTheLoadEnds) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Camera(1, 0, 0)), file.Command(1, Tiles(1))});
    ASSERT_TRUE(file.Write(PathOf("ok.yqr")));
    // Not a replay, of a size no other file here has: the load reports it as its total.
    const std::string garbage = PathOf("garbage.yqr");
    const std::string junk(37, 'j');
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    std::fputs(junk.c_str(), f);
    std::fclose(f);
    const struct {
        std::string path;
        int end;
    } cases[] = {
        {PathOf("ok.yqr"), RS_PLAYING}, {PathOf("missing.yqr"), RS_IDLE}, {garbage, RS_IDLE}};
    for (int round = 0; round < 5; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            ASSERT_TRUE(replay_->OpenReplay(c.path.c_str()));
            std::vector<int> seen{replay_->GetReplayState()};
            const int totalAtFirstLook = replay_->GetLoadTotal();
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (seen.back() == RS_PLAY_LOADING && std::chrono::steady_clock::now() < deadline)
                seen.push_back(replay_->GetReplayState());
            EXPECT_EQ(seen.back(), c.end);
            EXPECT_TRUE(seen.front() == RS_PLAY_LOADING || seen.front() == c.end) << seen.front();
            if (c.path == garbage && seen.front() == RS_IDLE) {
                // Idle at once: the loader had already read the file and refused it.
                EXPECT_EQ(totalAtFirstLook, static_cast<int>(junk.size()));
            }
            if (c.end == RS_IDLE) {
                ASSERT_TRUE(WaitForLoaderEnd());
                EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
            } else {
                EXPECT_EQ(Host().Take(), Calls{CameraCall(1, 0, 0)});  // the lead-in
                EXPECT_EQ(Frame(), std::make_pair(false, Calls{CameraCall(1, 0, 0), TilesCall(1)}));
                ASSERT_TRUE(WaitForLoaderEnd());
            }
            Host().Take();
        }
    }
}

// Between a successful open and the end of the load the module is not idle, so a recording
// cannot start there and take the module from the playback.
TEST_F(PlaybackTest, ARecordingStartedWhileTheReplayLoadsIsRefused) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Camera(1, 0, 0)), file.Command(1, Tiles(1))});
    ASSERT_TRUE(file.Write(PathOf("r.yqr")));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(replay_->OpenReplay(PathOf("r.yqr").c_str()));
        replay_->StartRecord("too early", 1);
        EXPECT_NE(replay_->GetReplayState(), RS_RECORDING);
        EXPECT_EQ(replay_->StopRecord(PathOf("never.rep").c_str()), 0);
        ASSERT_TRUE(WaitForState(RS_PLAYING));
        EXPECT_EQ(Host().Take(), Calls{CameraCall(1, 0, 0)});
        EXPECT_EQ(Frame(), std::make_pair(false, Calls{CameraCall(1, 0, 0), TilesCall(1)}));
        ASSERT_TRUE(WaitForLoaderEnd());
        EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    }
    EXPECT_FALSE(std::filesystem::exists(PathOf("never.rep")));
    // Once the playback is over a recording starts as usual.
    replay_->StartRecord("in time", 1);
    EXPECT_EQ(replay_->GetReplayState(), RS_RECORDING);
}

// The host thread that starts the loader may be put aside right after the start while the
// loader runs: the loading state must be in place before the loader can look at it, or the
// loader finds the module idle and ends, and the state set after it reads loading for ever.
IYQReplay* g_startingHost = nullptr;

// Holds the starting thread until the loader has ended or reached RS_PLAYING.
void HoldUntilTheLoaderIsDone(platform::ThreadHandle* loader) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t code = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::GetThreadExitCode(loader, &code) && code != platform::kThreadStillActive)
            return;
        if (g_startingHost->GetReplayState() == RS_PLAYING) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(PlaybackTest, TheLoadingStateIsSetBeforeTheLoaderStarts) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Camera(1, 0, 0)), file.Command(1, Tiles(1))});
    ASSERT_TRUE(file.Write(PathOf("ok.yqr")));
    const struct {
        std::string path;
        int state;   // once the open has returned
        int result;  // once the load has ended
    } cases[] = {
        {PathOf("ok.yqr"), RS_PLAYING, YQ_PLAY_FINISHED},
        {PathOf("missing.yqr"), RS_IDLE, YQ_PLAY_NOT_REPLAY},
    };
    g_startingHost = replay_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::SetThreadStartedHookForTesting(&HoldUntilTheLoaderIsDone);
        const bool opened = replay_->OpenReplay(c.path.c_str());
        platform::SetThreadStartedHookForTesting(nullptr);
        ASSERT_TRUE(opened);
        EXPECT_EQ(replay_->GetReplayState(), c.state);
        if (c.state == RS_PLAYING) {
            EXPECT_EQ(Host().Take(), Calls{CameraCall(1, 0, 0)});
            EXPECT_EQ(Frame(), std::make_pair(false, Calls{CameraCall(1, 0, 0), TilesCall(1)}));
        }
        ASSERT_TRUE(WaitForLoaderEnd());
        EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
        EXPECT_EQ(replay_->GetPlayResult(), c.result);
    }
}

// A refused open starts no playback, so the host still reads how the last one ended.
TEST_F(PlaybackTest, ARefusedOpenLeavesTheLastPlaybacksResult) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    ASSERT_TRUE(file.Write(PathOf("r.yqr")));
    const std::string path = PathOf("r.yqr");
    OpenAndWait(path);
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{TilesCall(1)}));
    ASSERT_TRUE(WaitForLoaderEnd());
    ASSERT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);

    const std::string tooLong = PathOf("") + std::string(300, 'x');
    const struct {
        const char* what;
        const char* path;
        int state;
        bool loaderFails;
    } refusals[] = {
        {"no path", nullptr, RS_IDLE, false},
        {"a path too long", tooLong.c_str(), RS_IDLE, false},
        {"while recording", path.c_str(), RS_RECORDING, false},
        {"while paused", path.c_str(), RS_REC_PAUSED, false},
        {"a loader that cannot start", path.c_str(), RS_IDLE, true},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        replay_->SetReplayState(r.state);
        platform::SetThreadStartFailureForTesting(r.loaderFails);
        EXPECT_FALSE(replay_->OpenReplay(r.path));
        platform::SetThreadStartFailureForTesting(false);
        replay_->SetReplayState(RS_IDLE);
        EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);
    }
}

// PlayFrame carries out a stop and then waits for the loader to let go of its file, however
// long the loader's read takes: no longer than a second. Measured on a clock the test drives
// (each reading moves it on), so the bound holds on a machine of any speed and load.
std::atomic<int64_t> g_testClockMs{0};
constexpr int64_t kTestClockStepMs = 20;
int64_t SteppingClock() {
    return g_testClockMs.fetch_add(kTestClockStepMs) + kTestClockStepMs;
}

TEST_F(PlaybackTest, AStopWaitsForTheLoaderAtMostASecond) {
    ReplayFileBuilder file(4);
    for (int bank = 1; bank <= 4; ++bank)
        file.Group(bank, 3 * bank, {file.Command(bank, Tiles(bank))});
    ASSERT_TRUE(file.Write(PathOf("slow.yqr")));
    OpenAndWait(PathOf("slow.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
    // Bank 3 served: the swap onto it asks the loader for bank 4, which it reads from a very
    // slow disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((Player()->GetFlagA() != 0 || Player()->GetFlagB() != 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    K2DPlay::SetBankReadDelayForTesting(3000);
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(2)}));
    // Well inside that read now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    replay_->StopPlay();
    platform::SetMonotonicClockForTesting(&SteppingClock);
    const int64_t before = g_testClockMs.load();
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{}));
    const int64_t waited = g_testClockMs.load() - before;
    platform::SetMonotonicClockForTesting(nullptr);
    EXPECT_LE(waited, 1000 + 2 * kTestClockStepMs);
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_STOPPED);
    // The loader lets go once its read is over.
    ASSERT_TRUE(WaitForLoaderEnd());
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(PlaybackTest, ALoaderThatCannotStartRefusesTheOpenAndDropsTheTemporaryFile) {
    ReplayFileBuilder file(1);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    ASSERT_TRUE(file.Write(PathOf("f.yqr")));
    platform::SetThreadStartFailureForTesting(true);
    EXPECT_FALSE(replay_->OpenReplay(PathOf("f.yqr").c_str()));
    platform::SetThreadStartFailureForTesting(false);
    EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
    EXPECT_EQ(TempFiles(), 0);
    // The file object is free again.
    OpenAndWait(PathOf("f.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(false, Calls{TilesCall(1)}));
}

TEST_F(PlaybackTest, ReleaseStopsTheLoaderAndWaitsForIt) {
    ReplayFileBuilder file(2);
    file.Group(1, 0, {file.Command(1, Tiles(1))});
    file.Group(2, 3, {file.Command(2, Tiles(2))});
    ASSERT_TRUE(file.Write(PathOf("l.yqr")));

    for (bool waitForPlaying : {true, false}) {
        SCOPED_TRACE(waitForPlaying);
        ASSERT_TRUE(replay_->OpenReplay(PathOf("l.yqr").c_str()));
        if (waitForPlaying) {
            ASSERT_TRUE(WaitForState(RS_PLAYING));
        }
        replay_->Release();
        EXPECT_FALSE(K2DPlay::IsLoaderRunning());
        EXPECT_EQ(TempFiles(), 0);
        replay_ = GetReplay();
        ASSERT_NE(replay_, nullptr);
        EXPECT_EQ(replay_->GetReplayState(), RS_IDLE);
        replay_->SetDrawHost(&Host());
    }
    OpenAndWait(PathOf("l.yqr"));
    EXPECT_EQ(Frame(), std::make_pair(true, Calls{TilesCall(1)}));
}

TEST_F(PlaybackTest, LoadProgressCountsThePackedBytes) {
    EXPECT_EQ(replay_->GetLoadTotal(), 1);
    EXPECT_EQ(replay_->GetLoadDone(), 0);
    ReplayFileBuilder file(1);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 3000; ++i)
        ids.push_back(file.Command(1, Camera(i, i * 7, i % 13)));
    file.Group(1, 0, ids);
    ASSERT_TRUE(file.Write(PathOf("g.yqr")));
    OpenAndWait(PathOf("g.yqr"));
    auto size = static_cast<int>(std::filesystem::file_size(PathOf("g.yqr")));
    EXPECT_GT(size, 4096);
    EXPECT_EQ(replay_->GetLoadTotal(), size);
    EXPECT_EQ(replay_->GetLoadDone(), size);
}

}  // namespace
}  // namespace yq
