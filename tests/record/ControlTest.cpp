// Starting, pausing, stopping and releasing a recording: the state rules, the final path, the
// temporary file's fate, a writer that cannot start, and the snapshot interning that goes on
// while the writer finishes a file.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

namespace yq::rectest {
namespace {

TEST_F(RecorderTest, StopIsAcceptedOnlyWhileRecordingAndWithAPathThatFits) {
    EXPECT_EQ(replay->StopRecord(PathIn("idle.yqr").c_str()), 0);
    replay->StartRecord("stop", 0);
    replay->PauseRecord();
    EXPECT_EQ(replay->StopRecord(PathIn("paused.yqr").c_str()), 0);
    EXPECT_EQ(replay->GetReplayState(), RS_REC_PAUSED);
    replay->PauseRecord();  // pausing twice changes nothing
    EXPECT_EQ(replay->GetReplayState(), RS_REC_PAUSED);
    replay->StartRecord("stop", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);

    EXPECT_EQ(replay->StopRecord(nullptr), 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    // 259 characters fit the 260-byte buffer with the terminator; 260 do not.
    const std::string prefix = PathIn("");
    const std::string fits = prefix + std::string(259 - prefix.size(), 'f');
    const std::string tooLong = prefix + std::string(260 - prefix.size(), 'g');
    ASSERT_EQ(fits.size(), 259u);
    EXPECT_EQ(replay->StopRecord(tooLong.c_str()), 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);  // the recording goes on
    replay->RecordCommand(3, 25, "");
    EXPECT_EQ(replay->StopRecord(fits.c_str()), 1);
    EXPECT_EQ(replay->StopRecord(fits.c_str()), 0);  // already stopping
    ASSERT_TRUE(WaitForIdle());
    const ReplayImage image = ReadPacked(fits);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_NE(image.banks.at(0).Group(3), nullptr);
    EXPECT_EQ(Recorder()->GetFlagB(), 0);
}

TEST_F(RecorderTest, StopToAPathWhereNoFileCanBeWrittenIsRefusedAndTheRecordingGoesOn) {
    std::ofstream(PathIn("plain")) << "x";
    std::filesystem::create_directory(PathIn("folder"));
    replay->StartRecord("refused", 0);
    replay->RecordCommand(3, 25, "");
    // A missing folder, a plain file where the folder should be, paths that name an existing
    // folder (with and without a trailing separator), and an empty path.
    for (const std::string& path :
         {PathIn("no/such/folder/out.yqr"), PathIn("plain/out.yqr"), PathIn("folder"),
          PathIn("folder/"), PathIn(""), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(replay->StopRecord(path.c_str()), 0);
        EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
        EXPECT_EQ(Recorder()->GetFlagB(), 0);
        EXPECT_EQ(Recorder()->swapCount, 0);
    }
    replay->RecordCommand(6, 23, "", "after the refusals");
    ASSERT_EQ(replay->StopRecord(PathIn("out.yqr").c_str()), 1);
    ASSERT_TRUE(WaitForIdle());
    const ReplayImage image = ReadPacked(PathIn("out.yqr"));
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bankCount, 1);
    EXPECT_NE(image.banks.at(0).Group(3), nullptr);
    EXPECT_NE(image.banks.at(0).Group(6), nullptr);
    EXPECT_NE(image.StringId("after the refusals"), 0);
    WaitForWriterEnd();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(PathIn("no")));
}

#if !defined(_WIN32)
// A folder the player may not write into, with the permissions binding (a child process that
// is not the superuser): the stop is refused before anything is handed over, the recording goes
// on, and a later stop into a folder that can be written gets all of it.
TEST_F(RecorderTest, StopIntoAReadOnlyFolderIsRefusedAndTheRecordingGoesOn) {
    const std::string readOnly = PathIn("read-only");
    const std::string writable = PathIn("writable");
    std::filesystem::create_directories(readOnly);
    std::filesystem::create_directories(writable);
    // The game's folder and the writable one are open to the child's user.
    for (const std::string& folder : {folder_.Path(), writable})
        std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(
        readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                      std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                      std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const int status = test::AsUnprivilegedUser([&] {
        replay->StartRecord("read-only", 0);
        if (replay->GetReplayState() != RS_RECORDING) return 10;
        replay->RecordCommand(3, 25, "");
        if (replay->StopRecord((readOnly + "/out.yqr").c_str()) != 0) return 11;
        if (replay->GetReplayState() != RS_RECORDING) return 12;
        if (Recorder()->GetFlagB() != 0 || Recorder()->swapCount != 0) return 13;
        replay->RecordCommand(6, 23, "", "after the refusal");
        if (replay->StopRecord((writable + "/out.yqr").c_str()) != 1) return 14;
        if (!WaitForIdle()) return 15;
        const int result = replay->GetRecordResult();
        replay->Release();
        return result == YQ_RECORD_FINISHED ? 0 : 16;
    });
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
    const ReplayImage image = ReadPacked(writable + "/out.yqr");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_NE(image.banks.at(0).Group(3), nullptr);
    EXPECT_NE(image.banks.at(0).Group(6), nullptr);
    EXPECT_NE(image.StringId("after the refusal"), 0);
    EXPECT_TRUE(TempFiles().empty());
}
#endif

TEST_F(RecorderTest, AStopReplacesAFileAlreadyAtThePath) {
    std::ofstream(PathIn("old.yqr")) << "an older file that is not a replay";
    replay->StartRecord("new", 0);
    replay->RecordCommand(3, 23, "", "the new one");
    const ReplayImage image = StopAndRead("old.yqr");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_NE(image.StringId("the new one"), 0);
}

TEST_F(RecorderTest, StartWhileRecordingChangesNothing) {
    replay->RecordCommand(5, 17, "x", 1);
    replay->StartRecord("first", 1);
    // The recording's temporary file, its journal and the packed body made as it grows.
    const std::vector<std::string> started = TempFiles();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[1], started[0] + ".jnl");
    EXPECT_EQ(started[2], started[0] + ".z");
    replay->RecordCommand(6, 25, "");
    replay->StartRecord("second", 2);
    EXPECT_EQ(TempFiles(), started);
    EXPECT_EQ(Recorder()->swapCount, 0);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const std::vector<std::pair<int32_t, std::vector<uint16_t>>> groups = {{5, {1}}, {6, {2}}};
    EXPECT_EQ(image.banks.at(0).groups, groups);  // one snapshot only
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), "first");
    EXPECT_EQ(image.value, 1);
}

TEST_F(RecorderTest, EmptyRecordingStillWritesEverySectionAndPacks) {
    replay->StartRecord("", -5);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.bankCount, 1);
    EXPECT_EQ(image.value, -5);
    ASSERT_EQ(image.banks.size(), 1u);
    EXPECT_TRUE(image.banks[0].commands.empty());
    EXPECT_TRUE(image.banks[0].groups.empty());
    EXPECT_EQ(image.Layout(),
              (std::vector<std::string>{"bank1", "namedRefs", "points0", "strings"}));
    EXPECT_EQ(image.bankOffsets[0], 0);
    EXPECT_EQ(image.bankOffsets[1], 1104);
    for (int n = 2; n < 128; ++n)
        EXPECT_EQ(image.bankOffsets[n], 0) << n;
    for (int k = 1; k < 64; ++k)
        EXPECT_EQ(image.pointOffsets[k], 0) << k;
    // Back to idle with both flags down; the next start needs no wait.
    EXPECT_EQ(Recorder()->GetFlagA(), 0);
    EXPECT_EQ(Recorder()->GetFlagB(), 0);
    replay->StartRecord("again", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    StopAndRead("again.yqr");
}

TEST_F(RecorderTest, TemporaryFileIsRemovedAfterPackingAndKeptWhenPackingFails) {
    replay->StartRecord("packed", 0);
    replay->RecordCommand(0, 23, "", "kept");
    StopAndRead();
    WaitForWriterEnd();
    EXPECT_TRUE(TempFiles().empty());

    // The stop is accepted (its folder can be written), packing fails: every name it could
    // write to is taken.
    ASSERT_TRUE(test::TakeEveryPackingName(PathIn("unpacked.yqr")));
    replay->StartRecord("unpacked", 0);
    replay->RecordCommand(0, 23, "", "only copy");
    ASSERT_EQ(replay->StopRecord(PathIn("unpacked.yqr").c_str()), 1);
    ASSERT_TRUE(WaitForIdle());
    // The unpacked file stays, and its journal beside it.
    const std::vector<std::string> temps = TempFiles();
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(temps[1], temps[0] + ".jnl");
    Bytes bytes;
    ASSERT_TRUE(test::ReadFile(temps[0], &bytes));
    const ReplayImage image = ParseUnpacked(bytes);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_TRUE(image.magicOk);
    EXPECT_NE(image.StringId("only copy"), 0);
}

TEST_F(RecorderTest, StartFailsQuietlyWhenTheTemporaryFileCannotBeCreated) {
    // "UserData" is a plain file, so the temporary folder cannot be made below it.
    std::filesystem::create_directories(PathIn("blocked"));
    std::ofstream(PathIn("blocked/UserData")) << "x";
    platform::SetExecutablePathForTesting(PathIn("blocked/game").c_str());
    replay->StartRecord("fails", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_IDLE);
    EXPECT_FALSE(RecorderWriterRunning());

    platform::SetExecutablePathForTesting(PathIn("game").c_str());
    replay->StartRecord("works", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    const ReplayImage image = StopAndRead();
    EXPECT_TRUE(image.ok) << image.error;
}

TEST_F(RecorderTest, WriterThatCannotStartLeavesIdleWithNoFileBehind) {
    platform::SetThreadStartFailureForTesting(true);
    replay->StartRecord("no thread", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_IDLE);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Recorder()->file.Size(), -1);  // no stream held
    EXPECT_EQ(replay->StopRecord(PathIn("out.yqr").c_str()), 0);

    platform::SetThreadStartFailureForTesting(false);
    replay->StartRecord("thread", 0);
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    const ReplayImage image = StopAndRead();
    EXPECT_TRUE(image.ok) << image.error;
}

TEST_F(RecorderTest, ReleaseEndsTheWriterAndKeepsAnUnfinishedRecordingUnpacked) {
    struct Case {
        const char* name;
        bool pause;
    };
    for (const Case& c : {Case{"recording", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.name);
        replay->StartRecord(c.name, 0);
        replay->RecordCommand(3, 23, "", "released");
        if (c.pause) replay->PauseRecord();
        replay->Release();  // returns once the writer has finished with the recorder
        replay = CreateYqReplayInterface();
        EXPECT_EQ(replay->GetReplayState(), RS_IDLE);
        EXPECT_FALSE(RecorderWriterRunning());

        // The unfinished recording stays unpacked, with its journal.
        const std::vector<std::string> temps = TempFiles();
        ASSERT_EQ(temps.size(), 2u);
        EXPECT_EQ(temps[1], temps[0] + ".jnl");
        Bytes bytes;
        ASSERT_TRUE(test::ReadFile(temps[0], &bytes));
        const ReplayImage image = ParseUnpacked(bytes);
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), c.name);
        EXPECT_EQ(image.Layout(),
                  (std::vector<std::string>{"bank1", "namedRefs", "points0", "strings"}));
        EXPECT_EQ(image.banks[0].GroupBlocks(3),
                  (std::vector<Bytes>{ByteBuilder().U16(image.StringId("released")).Block()}));
        std::filesystem::remove(temps[0]);
        std::filesystem::remove(temps[1]);
    }
}

TEST_F(RecorderTest, ReleaseWhileStoppingWaitsForThePackedFile) {
    replay->StartRecord("stopping", 0);
    replay->RecordCommand(0, 25, "");
    ASSERT_EQ(replay->StopRecord(PathIn("out.yqr").c_str()), 1);
    replay->Release();
    replay = CreateYqReplayInterface();
    const ReplayImage image = ReadPacked(PathIn("out.yqr"));
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.banks.at(0).commands.size(), 1u);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RecorderTest, SnapshotInterningWhileTheWriterFinishesReachesTheNextFile) {
    replay->StartRecord("first", 0);
    for (int i = 0; i < 2000; ++i)
        replay->RecordCommand(i, 23, "", ("early " + std::to_string(i)).c_str());
    ASSERT_EQ(replay->StopRecord(PathIn("first.yqr").c_str()), 1);
    // The writer reads the string table now; kept type-1 and type-20 captures go on. On a
    // loaded machine the stop can outlast many captures: stay well inside the string table's
    // 65,535 ids, and let the rest of the stop pass by waiting below.
    std::vector<std::string> late;
    constexpr size_t kMostLate = 20000;
    while ((replay->GetReplayState() == RS_REC_STOPPING && late.size() < kMostLate) ||
           late.size() < 50) {
        late.push_back("late " + std::to_string(late.size()));
        replay->RecordCommand(0, 1, "p", late.back().c_str());
        replay->RecordCommand(0, 20, "e", static_cast<int>(late.size()));
    }
    ASSERT_TRUE(WaitForIdle());
    const ReplayImage first = ReadPacked(PathIn("first.yqr"));
    ASSERT_TRUE(first.ok) << first.error;

    // With a kept type 17 the next start emits the snapshot.
    replay->RecordCommand(0, 17, "x", 1);
    replay->StartRecord("second", 0);
    const ReplayImage second = StopAndRead("second.yqr");
    ASSERT_TRUE(second.ok) << second.error;
    // The next file holds the late texts alone, interned anew in call order; none of the early
    // ones of the first recording.
    for (size_t i = 0; i < late.size(); ++i)
        ASSERT_EQ(second.StringId(late[i]), 1 + i) << late[i];
    EXPECT_EQ(second.strings.entries.size(), late.size());
    // The late type-20 calls came before the second file was created.
    EXPECT_EQ(second.captureMark, 0);
}

// A game may pause and stop the match from its UI thread while its game thread still captures
// (texts, draw lists, enough distinct commands to hand banks over): every control call is
// taken whole, capture goes on around it, and the file holds what was captured before.
TEST_F(RecorderTest, PauseResumeAndStopFromAnotherThreadWhileCaptureGoesOn) {
    const uint16_t items[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        replay->StartRecord("threads", round);
        std::atomic<bool> done{false};
        std::atomic<int> captured{0};
        std::thread game([&] {
            for (int tick = 0; !done.load(); ++tick) {
                replay->RecordCommand(tick, 17, "xyz", tick, -tick, round);
                replay->RecordCommand(tick, 23, "", ("line " + std::to_string(tick)).c_str());
                replay->RecordCommand(tick, 11, "nquxpbb", 1, 0, items, 2, tick & 0xFF);
                captured.store(tick + 1);
            }
        });
        const auto waitForCaptures = [&](int n) {
            while (captured.load() < n)
                std::this_thread::yield();
        };
        waitForCaptures(200);
        if (round % 2 == 1) {
            replay->PauseRecord();
            waitForCaptures(captured.load() + 50);
            EXPECT_EQ(replay->GetReplayState(), RS_REC_PAUSED);
            replay->StartRecord("threads", round);  // resumes
            waitForCaptures(captured.load() + 50);
        }
        const std::string path = PathIn("round" + std::to_string(round) + ".yqr");
        EXPECT_EQ(replay->StopRecord(path.c_str()), 1);
        waitForCaptures(captured.load() + 50);  // capture goes on while the file is finished
        ASSERT_TRUE(WaitForIdle());
        done = true;
        game.join();
        const ReplayImage image = ReadPacked(path);
        ASSERT_TRUE(image.ok) << image.error;
        ASSERT_GE(image.bankCount, 1);
        EXPECT_NE(image.banks.at(0).Group(0), nullptr);
        EXPECT_NE(image.StringId("line 0"), 0);
        EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_FINISHED);
    }
}

}  // namespace
}  // namespace yq::rectest
