// The queue of full banks between capture and the writer: hand-overs in order with the point
// table every third bank and at the end, capture's tables never among those waiting, tables
// coming back once written; and, through the recorder, capture that does not wait while fewer
// than the set number of banks wait, waits (and notes it) beyond, and a file that is the same
// bytes however far behind the writer was, packed on helper threads or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "RecordTestSupport.h"
#include "core/KRepCore.h"
#include "file/KRepProgress.h"
#include "platform/Thread.h"
#include "record/KRepBankQueue.h"
#include "record/KRepRecordWriter.h"
#include "tests/support/Files.h"

namespace yq {
namespace {

TEST(BankQueue, HandsBanksOverInOrderWithTheirPointTablesAndKeepsCaptureOffThem) {
    KRepCore core;
    core.ResetBanks();
    KRepBankQueue queue(core, 16);
    // Seven hand-overs, the seventh the stop's; nothing is written meanwhile.
    std::vector<KRepBankQueue::Handed> handed;
    for (int32_t swap = 1; swap <= 7; ++swap) {
        const bool ending = swap == 7;
        KRepCommandDict* commands = core.curCommands;
        KRepFrameMap* frames = core.curFrames;
        KRepPointDict* points = core.curPoints;
        const bool withPoints = KRepCore::RecorderSwapsPointTables(swap, ending);
        ASSERT_TRUE(queue.HandOver(swap, withPoints, ending));
        EXPECT_EQ(queue.Waiting(), swap);
        EXPECT_NE(core.curCommands, commands);
        EXPECT_NE(core.curFrames, frames);
        EXPECT_EQ(core.curPoints != points, withPoints) << swap;
        EXPECT_EQ(core.curCommands->Count(), 0);
        handed.push_back({commands, frames, withPoints ? points : nullptr, swap, ending});
    }
    // Capture's tables are none of those waiting, and no two waiting banks share a table.
    std::set<const void*> tables = {core.curCommands, core.curFrames, core.curPoints};
    for (const KRepBankQueue::Handed& bank : handed) {
        EXPECT_TRUE(tables.insert(bank.commands).second);
        EXPECT_TRUE(tables.insert(bank.frames).second);
        if (bank.points != nullptr) {
            EXPECT_TRUE(tables.insert(bank.points).second);
        }
    }
    // The writer's side sees them oldest first, point tables with banks 3, 6 and the last.
    for (const KRepBankQueue::Handed& want : handed) {
        KRepBankQueue::Handed got;
        ASSERT_TRUE(queue.Front(&got));
        EXPECT_EQ(got.swapCount, want.swapCount);
        EXPECT_EQ(got.commands, want.commands);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.points, want.points) << want.swapCount;
        EXPECT_EQ(got.ending, want.ending);
        queue.Done();
    }
    KRepBankQueue::Handed none;
    EXPECT_FALSE(queue.Front(&none));
    EXPECT_EQ(queue.Waiting(), 0);
}

TEST(BankQueue, WrittenTablesComeBackAsSparesAndAResetEmptiesEveryOne) {
    KRepCore core;
    core.ResetBanks();
    KRepBankQueue queue(core, 16);
    // One bank at a time, written at once: capture alternates between the core's two banks
    // and the pool makes nothing.
    for (int32_t swap = 1; swap <= 4; ++swap) {
        ASSERT_TRUE(queue.HandOver(swap, false, false));
        queue.Done();
        EXPECT_EQ(core.curCommands, swap % 2 == 1 ? &core.commandsB : &core.commandsA) << swap;
    }
    // Tables the pool made hold entries when a reset comes: it empties them too, and capture
    // is back on the core's A bank.
    for (int32_t swap = 5; swap <= 7; ++swap) {
        KRepOwnedCommand command = KRepOwnedCommand::Allocate(5, 0);
        ASSERT_TRUE(command.HasBlock());
        uint16_t id = 0;
        core.curCommands->FindOrAdd(std::move(command), &id);
        core.curFrames->Append(swap * 3, 1);
        ASSERT_TRUE(queue.HandOver(swap, true, false));
    }
    std::vector<KRepCommandDict*> used;
    KRepBankQueue::Handed bank;
    while (queue.Front(&bank)) {
        used.push_back(bank.commands);
        // Not written: the reset must empty what they hold.
        queue.Done();
    }
    core.ResetBanks();
    queue.Reset();
    EXPECT_EQ(core.curCommands, &core.commandsA);
    for (KRepCommandDict* table : used)
        EXPECT_EQ(table->Count(), 0);
    EXPECT_EQ(queue.Waiting(), 0);
}

}  // namespace

namespace rectest {
namespace {

// Records five banks of distinct commands, the last with a few; each bank opens with a draw
// list whose point is its own, so that point tables are handed over too. `beforeBank(b)` runs
// before bank b is recorded.
void RecordFiveBanks(IYQReplay* replay, K2DREC* rec, const std::function<void(int)>& beforeBank) {
    int32_t next = 0;
    for (int bank = 1; bank <= 5; ++bank) {
        beforeBank(bank);
        const HostItem item = HostItem(3).Noise().Point(1, bank, bank, bank).Name("sprite");
        replay->RecordCommand(next / 1000, 12, "nup", 1, 3, item.Get().data());
        const auto command = [&] {
            replay->RecordCommand(next / 1000, 24, "n", next);
            ++next;
        };
        if (bank == 5) {
            for (int i = 0; i < 5; ++i)
                command();
        }
        while (bank < 5 && rec->swapCount < bank)
            command();
    }
}

TEST_F(RecorderTest, CaptureWaitsForTheWriterOnlyBeyondTheSetNumberOfWaitingBanks) {
    // The same five banks recorded with the writer keeping up, and with the writer holding
    // every bank back while option 13 lets two wait.
    replay->StartRecord("queued", 0);
    RecordFiveBanks(replay, Recorder(), [](int) {});
    const ReplayImage keptUp = StopAndRead("kept-up.yqr");
    ASSERT_TRUE(keptUp.ok) << keptUp.error;
    EXPECT_EQ(replay->GetRecordNotes() & YQ_RECORD_NOTE_WAITED, 0);

    replay->SetRecordOption(13, 2);
    EXPECT_EQ(Recorder()->Writer().MaxWaiting(), 2);
    KRepRecordWriter::HoldBanksForTesting(true);
    replay->StartRecord("queued", 0);
    std::atomic<bool> sawWaiting{false};
    std::thread release;
    RecordFiveBanks(replay, Recorder(), [&](int bank) {
        if (bank != 3) return;
        // Two banks wait for the held writer: capture went on without waiting.
        EXPECT_EQ(Recorder()->swapCount, 2);
        EXPECT_EQ(replay->GetRecordNotes() & YQ_RECORD_NOTE_WAITED, 0);
        // The third hand-over waits; the writer is let go once it does.
        release = std::thread([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!Recorder()->Writer().CaptureWaiting() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            sawWaiting = Recorder()->Writer().CaptureWaiting();
            KRepRecordWriter::HoldBanksForTesting(false);
        });
    });
    release.join();
    EXPECT_TRUE(sawWaiting);
    EXPECT_EQ(replay->GetRecordNotes() & YQ_RECORD_NOTE_WAITED, YQ_RECORD_NOTE_WAITED);
    const ReplayImage queued = StopAndRead("queued.yqr");
    ASSERT_TRUE(queued.ok) << queued.error;
    EXPECT_EQ(queued.bankCount, 5);
    EXPECT_TRUE(queued.bytes == keptUp.bytes);
}

TEST_F(RecorderTest, AStopFarBehindPacksTheSameBytesWithOrWithoutHelpersAndReleaseWaitsForIt) {
    // The writer holds every bank back, so at the stop nothing of the file has been deflated
    // ahead: the stop deflates all of it (several segments) on its helpers, or alone when no
    // helper can start. The recorder is released at once, while the stop packs.
    std::vector<Bytes> packed;
    for (const bool helpersStart : {true, false}) {
        SCOPED_TRACE(helpersStart ? "helpers" : "no helper starts");
        replay->SetRecordOption(13, 8);
        KRepRecordWriter::HoldBanksForTesting(true);
        replay->StartRecord("behind", 0);
        // The writer and the journal's thread run; only threads started from now on fail.
        platform::SetThreadStartFailureForTesting(!helpersStart);
        RecordFiveBanks(replay, Recorder(), [](int) {});
        const std::string path = PathIn(helpersStart ? "helpers.yqr" : "alone.yqr");
        ASSERT_EQ(replay->StopRecord(path.c_str()), 1);
        KRepRecordWriter::HoldBanksForTesting(false);
        replay->Release();  // returns once the packed file is complete
        platform::SetThreadStartFailureForTesting(false);
        replay = CreateYqReplayInterface();
        EXPECT_TRUE(TempFiles().empty());
        const ReplayImage image = ReadPacked(path);
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.bankCount, 5);
        EXPECT_GT(image.bytes.size(), 2u * KRepProgress::kSegmentBytes);
        packed.push_back(test::ReadFile(path));
    }
    EXPECT_TRUE(packed[0] == packed[1]);
}

TEST_F(RecorderTest, TheNumberOfWaitingBanksIsSetWhileIdleAndKeptWithinItsRange) {
    const struct {
        int value;
        int limit;
    } cases[] = {{0, 1},
                 {1, 1},
                 {-3, 1},
                 {7, 7},
                 {KRepBankQueue::kMaxWaitingLimit, 32},
                 {1000, KRepBankQueue::kMaxWaitingLimit}};
    EXPECT_EQ(Recorder()->Writer().MaxWaiting(), KRepBankQueue::kDefaultMaxWaiting);
    for (const auto& c : cases) {
        replay->SetRecordOption(13, c.value);
        EXPECT_EQ(Recorder()->Writer().MaxWaiting(), c.limit) << c.value;
    }
    // Kept by a start; ignored while recording.
    replay->SetRecordOption(13, 3);
    replay->StartRecord("limit", 0);
    EXPECT_EQ(Recorder()->Writer().MaxWaiting(), 3);
    replay->SetRecordOption(13, 9);
    EXPECT_EQ(Recorder()->Writer().MaxWaiting(), 3);
    StopAndRead();
}

}  // namespace
}  // namespace rectest
}  // namespace yq
