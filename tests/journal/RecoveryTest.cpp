// Recovery from the journal of a real recording: the rebuilt file is the file the recorder
// writes when the host stops at the recovered tick, to the byte; a journal cut at any record,
// damaged anywhere, or belonging to another recording gives a clear result and nothing worse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "JournalTestSupport.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournal.h"
#include "journal/KRepJournalFormat.h"
#include "journal/KRepJournalReader.h"
#include "journal/KRepJournalRecovery.h"
#include "journal/KRepJournalWriter.h"
#include "model/LittleEndian.h"
#include "platform/System.h"
#include "record/K2DREC.h"
#include "record/KRepJournalPump.h"
#include "record/KRepRecordWriter.h"
#include "tests/support/Files.h"

namespace yq {
namespace {

using journaltest::Bytes;
using journaltest::ReadFile;
using Result = KRepJournalRecovery::Result;

class RecoveryTest : public ::testing::Test {
  protected:
    RecoveryTest() : game_("journal-recovery") {}

    // Records ticks [0, ticks) and stops into `path`, or with `release` releases the module
    // while it records; a fresh module each time, since strings outlive a recording inside
    // one. From `gapTick` on, the journal's queue refuses `refuse` records as a full one would.
    // `waitingBanks` (0: the default) is how many full banks may wait for the writer before
    // capture waits.
    void Record(int ticks, const std::string& path, int wide = 0, int gapTick = -1, int refuse = 0,
                bool release = false, int waitingBanks = 0) {
        IYQReplay* replay = CreateYqReplayInterface();
        if (waitingBanks > 0) replay->SetRecordOption(K2DREC::kOptionWaitingBanks, waitingBanks);
        replay->StartRecord("journal test", 42);
        for (int tick = 0; tick < ticks; ++tick) {
            if (tick == gapTick)
                static_cast<K2DREC*>(GetRecorder())->Journal().RefuseForTesting(refuse);
            journaltest::IssueTick(replay, tick, wide);
        }
        if (!release) {
            ASSERT_EQ(replay->StopRecord(path.c_str()), 1);
            ASSERT_TRUE(journaltest::WaitForIdle(replay));
        }
        replay->Release();
    }

    // A recording whose pack fails, or that was released while it ran: its temporary file and
    // journal stay. Returns the temporary file's path.
    std::string RecordKept(int ticks, int wide = 0, int gapTick = -1, int refuse = 0,
                           bool release = false, int waitingBanks = 0) {
        const auto before = journaltest::Recordings(game_.TempFolder());
        // The stop is accepted, packing fails: every name it could write to is taken.
        const std::string target = game_ / "kept.yqr";
        EXPECT_TRUE(test::TakeEveryPackingName(target));
        Record(ticks, target, wide, gapTick, refuse, release, waitingBanks);
        const auto after = journaltest::Recordings(game_.TempFolder());
        for (const std::string& path : after) {
            if (std::find(before.begin(), before.end(), path) == before.end()) return path;
        }
        ADD_FAILURE() << "no temporary file kept";
        return "";
    }

    // The packed file of ticks [0, endTick) stopped normally.
    const Bytes& Reference(int endTick, int wide = 0) {
        const auto key = std::make_pair(endTick, wide);
        auto found = references_.find(key);
        if (found != references_.end()) return found->second;
        const std::string path = game_.File(
            ("reference-" + std::to_string(endTick) + "-" + std::to_string(wide) + ".yqr").c_str());
        Record(endTick, path, wide);
        return references_[key] = ReadFile(path);
    }

    // Rebuilds from journal bytes and packs; the packed bytes, empty when nothing was rebuilt.
    Bytes RebuildPacked(const Bytes& journal, const std::string& tempName,
                        KRepJournalRecovery::Summary* summary) {
        std::FILE* scratch = std::tmpfile();
        EXPECT_NE(scratch, nullptr);
        KYQRFile out(scratch);
        KRepJournalRecovery recovery;
        *summary =
            recovery.Rebuild(journal.data(), journal.size(), tempName.c_str(), &out, nullptr);
        Bytes packed;
        if (summary->result == Result::kRecovered) {
            const std::string path = (game_ / "rebuilt.yqr");
            EXPECT_GT(out.Pack(path.c_str()), 0);
            packed = ReadFile(path);
        }
        out.Close();
        std::fclose(scratch);
        return packed;
    }

    static std::string NameOf(const std::string& path) {
        return std::filesystem::path(path).filename().string();
    }

    // Offsets of every record frame, and the journal's size at the end.
    static std::vector<size_t> Boundaries(const Bytes& journal) {
        std::vector<size_t> at;
        KRepJournalReader reader(journal.data(), journal.size());
        KRepJournalReader::Record record;
        while (reader.Next(&record))
            at.push_back(record.offset);
        EXPECT_EQ(reader.Stopped(), KRepJournalReader::Stop::kEnd);
        at.push_back(journal.size());
        return at;
    }

    journaltest::GameFolder game_;
    std::map<std::pair<int, int>, Bytes> references_;
};

TEST_F(RecoveryTest, AKeptRecordingIsRebuiltAsItsStopWouldHaveWrittenIt) {
    const std::string temp = RecordKept(30);
    ASSERT_FALSE(temp.empty());
    ASSERT_TRUE(journaltest::Exists(temp + ".jnl"));
    const std::string out = (game_ / "recovered.yqr");
    const auto summary = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
    ASSERT_EQ(summary.result, Result::kRecovered) << KRepJournalRecovery::Describe(summary.result);
    EXPECT_TRUE(summary.stopped);
    EXPECT_FALSE(summary.gap);
    EXPECT_EQ(summary.firstTick, 0);
    EXPECT_EQ(summary.endTick, 30);
    EXPECT_EQ(ReadFile(out), Reference(30));
    // Recovery leaves the originals alone, and no scratch file behind.
    EXPECT_TRUE(journaltest::Exists(temp));
    EXPECT_TRUE(journaltest::Exists(temp + ".jnl"));
    EXPECT_FALSE(journaltest::Exists(out + ".rebuilt"));
}

TEST_F(RecoveryTest, WhatAStopLeavesAfterIdleRecoversItAndIsGoneBeforeTheNextStart) {
    // The stop removes the journal and the temporary files after the state is idle again: a
    // kill in between leaves a journal that rebuilds the packed file, and a start right after
    // waits for the removal, so the new recording meets none of the old files.
    const Bytes& reference = Reference(30);
    struct Hold {
        Hold() { KRepRecordWriter::HoldRemovalForTesting(true); }
        ~Hold() { KRepRecordWriter::HoldRemovalForTesting(false); }
    } hold;
    IYQReplay* replay = CreateYqReplayInterface();
    replay->StartRecord("journal test", 42);
    for (int tick = 0; tick < 30; ++tick)
        journaltest::IssueTick(replay, tick);
    const std::string packed = game_ / "stopped.yqr";
    ASSERT_EQ(replay->StopRecord(packed.c_str()), 1);
    ASSERT_TRUE(journaltest::WaitForIdle(replay));
    EXPECT_EQ(ReadFile(packed), reference);
    const auto left = journaltest::Recordings(game_.TempFolder());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(journaltest::Exists(left[0] + ".jnl"));
    const std::string out = (game_ / "recovered.yqr");
    const auto summary = KRepJournalRecovery::Recover(left[0].c_str(), out.c_str());
    ASSERT_EQ(summary.result, Result::kRecovered) << KRepJournalRecovery::Describe(summary.result);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(ReadFile(out), reference);

    // The hold ends while the next start waits for the writer.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KRepRecordWriter::HoldRemovalForTesting(false);
    });
    replay->StartRecord("next", 1);
    release.join();
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(game_.TempFolder(), ignored))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    const auto started = journaltest::Recordings(game_.TempFolder());
    ASSERT_EQ(started.size(), 1u);
    const std::string name = NameOf(started[0]);
    EXPECT_EQ(files, (std::vector<std::string>{name, name + ".jnl", name + ".z"}));
    ASSERT_EQ(replay->StopRecord(packed.c_str()), 1);
    ASSERT_TRUE(journaltest::WaitForIdle(replay));
    replay->Release();
    EXPECT_TRUE(std::filesystem::is_empty(game_.TempFolder(), ignored));
}

TEST_F(RecoveryTest, SeveralBanksAndPointTablesAreRebuiltToTheByte) {
    // 700 distinct camera commands a tick: a bank every 94 ticks, so 4 handed banks (one point
    // table among them) and the last one.
    const std::string temp = RecordKept(400, 700);
    const std::string out = (game_ / "recovered.yqr");
    const auto summary = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
    ASSERT_EQ(summary.result, Result::kRecovered) << KRepJournalRecovery::Describe(summary.result);
    EXPECT_EQ(summary.banks, 5);
    EXPECT_EQ(ReadFile(out), Reference(400, 700));
}

// The journal's queue carries the address of each new command's block, not its bytes; the
// writer empties a bank (whose memory the next banks then fill) only once the journal has read
// every block of it. Here the pump drains only when the writer waits for it: a writer that
// emptied a bank first would journal later banks' bytes under its ids, and a wait that missed
// the stop's or the release's path would never end. Capture may run only one full bank ahead
// of the writer, so that what is queued between two of its waits (at most two banks' records,
// about 3.4 MB) fits the journal's queue however slowly the writer goes: a full queue would be
// a gap, and a gap in the last bank ends the recovery there.
TEST_F(RecoveryTest, BanksWrittenBeforeTheJournalDrainedStillJournalTheirOwnBlocks) {
    KRepJournalPump::HoldForTesting(true);
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "stopped");
        const std::string temp = RecordKept(400, 700, -1, 0, release, 1);
        ASSERT_FALSE(temp.empty());
        const std::string out = game_ / (release ? "released.yqr" : "stopped.yqr");
        const auto summary = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
        ASSERT_EQ(summary.result, Result::kRecovered)
            << KRepJournalRecovery::Describe(summary.result);
        EXPECT_FALSE(summary.gap);
        EXPECT_EQ(summary.banks, 5);
        EXPECT_EQ(ReadFile(out), Reference(400, 700));
    }
    KRepJournalPump::HoldForTesting(false);
}

TEST_F(RecoveryTest, AJournalCutAtAnyRecordGivesTheRecordingUpToItsLastWholeFrameGroup) {
    const std::string temp = RecordKept(30);
    const Bytes journal = ReadFile(temp + ".jnl");
    const std::vector<size_t> cuts = Boundaries(journal);
    ASSERT_GT(cuts.size(), 100u);
    int lastEnd = -1;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const Bytes part(journal.begin(), journal.begin() + static_cast<long>(cuts[i]));
        KRepJournalRecovery::Summary summary;
        const Bytes packed = RebuildPacked(part, NameOf(temp), &summary);
        if (i == 0) {
            EXPECT_EQ(summary.result, Result::kNoJournal);
            continue;
        }
        if (summary.result == Result::kNothingComplete) {
            // Only while the first frame group is still being journaled.
            EXPECT_EQ(lastEnd, -1) << "record " << i;
            continue;
        }
        ASSERT_EQ(summary.result, Result::kRecovered) << "record " << i;
        EXPECT_EQ(summary.stopped, i == cuts.size() - 1) << "record " << i;
        // The recovered tick only moves forward, one whole frame group at a time.
        EXPECT_GE(summary.endTick, lastEnd);
        if (!summary.stopped) {
            EXPECT_EQ(summary.endTick % 3, 0);
        }
        if (summary.endTick != lastEnd) {
            // Each new recovered tick is compared with the recording stopped there.
            EXPECT_EQ(packed, Reference(summary.endTick)) << "cut at record " << i;
            lastEnd = summary.endTick;
        }
    }
    EXPECT_EQ(lastEnd, 30);
}

TEST_F(RecoveryTest, ADamagedRecordEndsTheJournalWhereACutThereWould) {
    const std::string temp = RecordKept(30);
    const Bytes journal = ReadFile(temp + ".jnl");
    const std::vector<size_t> cuts = Boundaries(journal);
    for (size_t i = 1; i + 1 < cuts.size(); i += 3) {
        const Bytes part(journal.begin(), journal.begin() + static_cast<long>(cuts[i]));
        KRepJournalRecovery::Summary expected;
        const Bytes expectedBytes = RebuildPacked(part, NameOf(temp), &expected);
        // A byte of the length, of the checksum and of the body.
        for (const size_t offset : {size_t{1}, size_t{5}, size_t{9}}) {
            if (cuts[i] + offset >= cuts[i + 1]) continue;
            Bytes damaged = journal;
            damaged[cuts[i] + offset] ^= 0x5A;
            KRepJournalRecovery::Summary summary;
            const Bytes packed = RebuildPacked(damaged, NameOf(temp), &summary);
            ASSERT_EQ(summary.result, expected.result) << "record " << i << " +" << offset;
            EXPECT_EQ(summary.endTick, expected.endTick);
            EXPECT_NE(summary.reading, KRepJournalReader::Stop::kEnd);
            EXPECT_EQ(packed, expectedBytes) << "record " << i << " +" << offset;
        }
    }
    // Damage in the begin record leaves nothing to trust.
    Bytes damaged = journal;
    damaged[12] ^= 1;
    KRepJournalRecovery::Summary summary;
    EXPECT_TRUE(RebuildPacked(damaged, NameOf(temp), &summary).empty());
    EXPECT_EQ(summary.result, Result::kForeign);
}

TEST_F(RecoveryTest, RecordsThatReadButDoNotFitEndTheJournalThere) {
    const std::string temp = RecordKept(30);
    const Bytes journal = ReadFile(temp + ".jnl");
    // Re-frame the journal with one record's id changed, checksum and all: the frame reads,
    // the id does not follow from the records before it.
    KRepJournalReader reader(journal.data(), journal.size());
    KRepJournalReader::Record record;
    std::vector<KRepJournalReader::Record> records;
    while (reader.Next(&record))
        records.push_back(record);
    size_t target = 0;
    for (size_t i = records.size() / 2; i < records.size() && target == 0; ++i) {
        if (records[i].kind == journal_format::kCommand) target = i;
    }
    ASSERT_NE(target, 0u);
    const std::string rewritten = (game_ / "rewritten.jnl");
    {
        KRepJournalWriter writer;
        ASSERT_TRUE(writer.Open(rewritten.c_str()));
        for (size_t i = 0; i < records.size(); ++i) {
            Bytes body(records[i].body, records[i].body + records[i].size);
            if (i == target) body[journal_format::kIdOffset] ^= 0x40;
            ASSERT_TRUE(writer.Append(body.data(), static_cast<uint32_t>(body.size())));
        }
        writer.Close();
    }
    KRepJournalRecovery::Summary summary;
    const Bytes packed = RebuildPacked(ReadFile(rewritten), NameOf(temp), &summary);
    ASSERT_EQ(summary.result, Result::kRecovered);
    EXPECT_TRUE(summary.inconsistent);
    EXPECT_FALSE(summary.stopped);
    EXPECT_LT(summary.recordsUsed, target + 1);
    EXPECT_EQ(packed, Reference(summary.endTick));
}

TEST_F(RecoveryTest, AJournalOfAnotherRecordingIsRefused) {
    const std::string first = RecordKept(12);
    const std::string second = RecordKept(15);
    ASSERT_NE(first, second);
    const std::string out = (game_ / "recovered.yqr");

    // The first recording's journal beside the second's temporary file.
    journaltest::WriteFile(second + ".jnl", ReadFile(first + ".jnl"));
    EXPECT_EQ(KRepJournalRecovery::Recover(second.c_str(), out.c_str()).result, Result::kForeign);
    EXPECT_FALSE(journaltest::Exists(out));

    // Bytes that are no journal at all, and no journal.
    journaltest::WriteFile(second + ".jnl", ReadFile(first));
    EXPECT_EQ(KRepJournalRecovery::Recover(second.c_str(), out.c_str()).result, Result::kForeign);
    std::filesystem::remove(second + ".jnl");
    EXPECT_EQ(KRepJournalRecovery::Recover(second.c_str(), out.c_str()).result, Result::kNoJournal);
    EXPECT_FALSE(journaltest::Exists(out));
}

TEST_F(RecoveryTest, AJournalWithoutOneFrameGroupRecoversNothing) {
    // Started and stopped at once: the journal holds the begin and the stop records only.
    const std::string temp = RecordKept(0);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(KRepJournalRecovery::Inspect(temp.c_str()).result, Result::kNothingComplete);
    const std::string out = (game_ / "recovered.yqr");
    EXPECT_EQ(KRepJournalRecovery::Recover(temp.c_str(), out.c_str()).result,
              Result::kNothingComplete);
    EXPECT_FALSE(journaltest::Exists(out));
}

#if !defined(_WIN32)
TEST_F(RecoveryTest, TheRebuiltFileIsNeverOpenedThroughAPlantedName) {
    const std::string temp = RecordKept(30);
    const std::string out = (game_ / "recovered.yqr");
    // A link at the rebuilt file's first name, pointing at a file elsewhere, and a plain file
    // at the second: neither is written, and the recovery takes the next free name.
    const std::string victim = (game_ / "someone-elses.txt");
    journaltest::WriteFile(victim, Bytes{'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(victim, out + ".rebuilt");
    journaltest::WriteFile(out + ".rebuilt-1", Bytes{'m', 'i', 'n', 'e'});
    const auto summary = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
    EXPECT_EQ(summary.result, Result::kRecovered);
    EXPECT_EQ(ReadFile(out), Reference(30));
    EXPECT_EQ(ReadFile(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadFile(out + ".rebuilt-1"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(std::filesystem::is_symlink(out + ".rebuilt"));
    EXPECT_FALSE(journaltest::Exists(out + ".rebuilt-2"));
}
#endif

TEST_F(RecoveryTest, ATemporaryFileWhoseBanksTheJournalDoesNotGiveIsRefused) {
    // Two recordings of several banks with different contents; the first one's sections are
    // put under the second one's name, beside the second one's journal.
    const std::string first = RecordKept(200, 700);
    const std::string second = RecordKept(200, 699);
    journaltest::WriteFile(second, ReadFile(first));
    const std::string out = (game_ / "recovered.yqr");
    const auto summary = KRepJournalRecovery::Recover(second.c_str(), out.c_str());
    EXPECT_EQ(summary.result, Result::kMismatch);
    EXPECT_FALSE(journaltest::Exists(out));
    // Its own file is recovered.
    EXPECT_EQ(KRepJournalRecovery::Recover(first.c_str(), out.c_str()).result, Result::kRecovered);
    EXPECT_EQ(ReadFile(out), Reference(200, 700));
}

// Capture found the journal's queue full (made so here) and the journal resumed at a later bank
// swap: the banks in between come from the temporary file, and the rebuilt file is the whole
// recording to the byte. Without those banks (a temporary file cut short, or no temporary file
// at all) the rebuild ends at the gap, still byte-exact up to there.
TEST_F(RecoveryTest, AJournalThatResumedAfterAGapIsRecoveredPastItFromTheTemporaryFile) {
    constexpr int kTicks = 400;
    constexpr int kWide = 700;  // about 92 ticks to a bank: four swaps
    const struct {
        const char* name;
        int gapTick;
        int refused;
        int resyncAtLeast;  // the swap the journal resumed at
        bool pointsRestarted;
    } cases[] = {
        {"a short gap in bank 1, resumed at the first swap", 20, 100, 1, false},
        {"a gap from bank 2 past the third swap, which exchanged the point tables", 150, 300000, 4,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = RecordKept(kTicks, kWide, c.gapTick, c.refused);
        ASSERT_FALSE(temp.empty());
        const Bytes journal = ReadFile(temp + ".jnl");
        // The journal says where it resumed.
        KRepJournalReader reader(journal.data(), journal.size());
        KRepJournalReader::Record record;
        int gaps = 0;
        int resyncs = 0;
        while (reader.Next(&record)) {
            gaps += record.kind == journal_format::kGap ? 1 : 0;
            if (record.kind != journal_format::kResync) continue;
            ++resyncs;
            EXPECT_GE(DecodeI32(record.body + journal_format::kResyncSwapCountOffset),
                      c.resyncAtLeast);
            EXPECT_EQ(record.body[journal_format::kResyncRestartedOffset] != 0, c.pointsRestarted);
        }
        EXPECT_EQ(gaps, 1);
        ASSERT_EQ(resyncs, 1);

        const std::string out = game_ / "recovered.yqr";
        const auto whole = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
        ASSERT_EQ(whole.result, Result::kRecovered) << KRepJournalRecovery::Describe(whole.result);
        EXPECT_EQ(whole.resumed, 1);
        EXPECT_FALSE(whole.gap);
        EXPECT_TRUE(whole.stopped);
        EXPECT_EQ(whole.endTick, kTicks);
        EXPECT_EQ(ReadFile(out), Reference(kTicks, kWide));
        EXPECT_EQ(KRepJournalRecovery::Inspect(temp.c_str()).resumed, 1);

        // From the journal alone: up to the gap.
        KRepJournalRecovery::Summary alone;
        const Bytes rebuilt = RebuildPacked(journal, NameOf(temp), &alone);
        ASSERT_EQ(alone.result, Result::kRecovered);
        EXPECT_TRUE(alone.gap);
        EXPECT_EQ(alone.resumed, 0);
        EXPECT_LE(alone.endTick, c.gapTick);
        EXPECT_EQ(rebuilt, Reference(static_cast<int>(alone.endTick), kWide));

        // A temporary file that ends inside the banks of the gap: up to the gap as well.
        const Bytes sections = ReadFile(temp);
        journaltest::WriteFile(temp, Bytes(sections.begin(), sections.begin() + 2000));
        const auto cut = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
        ASSERT_EQ(cut.result, Result::kRecovered);
        EXPECT_TRUE(cut.gap);
        EXPECT_EQ(cut.resumed, 0);
        EXPECT_EQ(cut.endTick, alone.endTick);
        EXPECT_EQ(ReadFile(out), rebuilt);
    }
}

#if defined(YQ_YQR_TOOL)
// Runs yqr with `args`; its exit status, and its stdout and stderr in `output`.
int RunYqr(const std::string& args, std::string* output) {
    const std::string command = std::string(YQ_YQR_TOOL) + " " + args + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output->clear();
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RecoveryTest, TheCommandLineFindsAndRecoversKeptRecordings) {
    const std::string temp = RecordKept(30);
    std::string output;
    ASSERT_EQ(RunYqr("recover --scan " + game_.TempFolder(), &output), 0) << output;
    EXPECT_NE(output.find(temp + ": recoverable, ticks 0..29 (30 ticks), stopped"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("1 recoverable recording in"), std::string::npos) << output;

    const std::string out = (game_ / "recovered.yqr");
    ASSERT_EQ(RunYqr("recover " + temp + " -o " + out, &output), 0) << output;
    EXPECT_NE(output.find("recovered ticks 0..29 (30 ticks), 1 bank, into " + out),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFile(out), Reference(30));

    // Cut in the middle of a record: fewer ticks, said so.
    const Bytes journal = ReadFile(temp + ".jnl");
    journaltest::WriteFile(
        temp + ".jnl",
        Bytes(journal.begin(), journal.begin() + static_cast<long>(journal.size() / 2 + 3)));
    ASSERT_EQ(RunYqr("recover " + temp + " -o " + out, &output), 0) << output;
    EXPECT_NE(output.find("ends inside a record"), std::string::npos) << output;
    KRepJournalRecovery::Summary summary = KRepJournalRecovery::Inspect(temp.c_str());
    ASSERT_EQ(summary.result, Result::kRecovered);
    EXPECT_LT(summary.endTick, 30);
    EXPECT_EQ(ReadFile(out), Reference(summary.endTick));

    // Not a journal: a clear refusal, nothing written.
    journaltest::WriteFile(temp + ".jnl", Bytes(100, 0x33));
    std::filesystem::remove(out);
    EXPECT_EQ(RunYqr("recover " + temp + " -o " + out, &output), 1);
    EXPECT_NE(output.find("does not belong"), std::string::npos) << output;
    EXPECT_FALSE(journaltest::Exists(out));
    ASSERT_EQ(RunYqr("recover --scan " + game_.TempFolder(), &output), 0) << output;
    EXPECT_NE(output.find(temp + ": not recoverable"), std::string::npos) << output;
    EXPECT_EQ(RunYqr("recover", &output), 2);
    EXPECT_EQ(RunYqr("recover " + temp + " -x " + out, &output), 2);
}
#endif

// The journal's clock in the pacing test: milliseconds the test sets.
std::atomic<int64_t> g_pacingNowMs{0};
int64_t PacingNowMs() {
    return g_pacingNowMs.load();
}

// What the writer has reaches the file once the flush interval has passed, and the disk once
// the sync interval has, without a flush or a stop asking for it: a crash loses nothing handed
// to the writer, a lost machine at most the sync interval. Driven by the journal's own clock:
// nothing reaches the file a millisecond before the interval, everything at it.
TEST(JournalPacing, RecordsReachTheFileAtTheFlushIntervalAndTheDiskAtTheSyncInterval) {
    test::ScratchFolder folder("journal-pacing");
    const std::string temp = folder / "20260101000000.yqr";
    const int64_t kBegunAtMs = 1000;
    g_pacingNowMs = kBegunAtMs;
    platform::SetMonotonicClockForTesting(&PacingNowMs);
    KRepJournal journal;
    KRepHeader header;
    header.SetMagic();
    const uint64_t beforeBegin = platform::SyncCountForTesting();
    ASSERT_TRUE(journal.Begin(temp.c_str(), header, 0));
    EXPECT_GT(platform::SyncCountForTesting(), beforeBegin);  // the begin record at once
    const std::string path = KRepJournal::PathFor(temp.c_str());
    const Bytes begun = ReadFile(path);
    ASSERT_FALSE(begun.empty());
    const size_t groupStart = journal_format::kFrameHeadSize + journal_format::kGroupStartSize;

    journal.GroupStart(0, 0);
    EXPECT_EQ(journal.QueuedRecords(), 1u);
    g_pacingNowMs += KRepJournal::kFlushMs - 1;
    journal.Pump();
    // What another process sees.
    EXPECT_EQ(ReadFile(path).size(), begun.size());
    EXPECT_EQ(journal.FlushedRecords(), 0u);
    g_pacingNowMs += 1;
    journal.Pump();
    EXPECT_EQ(ReadFile(path).size(), begun.size() + groupStart);
    EXPECT_EQ(journal.FlushedRecords(), 1u);

    // The interval counts from the last flush; a sync is due kSyncMs after the last one.
    journal.GroupStart(3, 1);
    journal.Pump();
    EXPECT_EQ(ReadFile(path).size(), begun.size() + groupStart);
    const uint64_t beforeSync = platform::SyncCountForTesting();
    g_pacingNowMs += KRepJournal::kFlushMs;
    journal.Pump();
    EXPECT_EQ(ReadFile(path).size(), begun.size() + 2 * groupStart);
    EXPECT_EQ(journal.FlushedRecords(), 2u);
    EXPECT_EQ(platform::SyncCountForTesting(), beforeSync);
    // The begin record's sync was the last one.
    g_pacingNowMs = kBegunAtMs + KRepJournal::kSyncMs - 1;
    journal.Pump();
    EXPECT_EQ(platform::SyncCountForTesting(), beforeSync);
    g_pacingNowMs += 1;
    journal.Pump();
    EXPECT_GT(platform::SyncCountForTesting(), beforeSync);
    platform::SetMonotonicClockForTesting(nullptr);
    journal.Finish(true);
    EXPECT_FALSE(journaltest::Exists(path));
}

// One journal object serves recording after recording (the recorder keeps it): a gap belongs
// to the recording whose capture found the queue full, never to the next one.
TEST(JournalGap, AFullQueueRecordsAGapForItsOwnRecordingOnly) {
    test::ScratchFolder folder("journal-gap");
    KRepJournal journal(256);
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    header.SetText("gap");
    uint8_t block[] = {2, 0};
    const KRepCommand command(25, block);
    const struct {
        const char* temp;
        bool overflow;
        uint64_t refusedAfter;
    } recordings[] = {
        {"20260101000000.yqr", true, 1},
        {"20260101000001.yqr", false, 1},
        {"20260101000002.yqr", false, 1},
        {"20260101000003.yqr", true, 2},
    };
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.temp);
        const std::string temp = folder / r.temp;
        ASSERT_TRUE(journal.Begin(temp.c_str(), header, 0));
        journal.GroupStart(0, 0);
        journal.Command(1, command);
        journal.Append(0, 1);
        int32_t tick = 3;
        if (r.overflow) {
            // No writer drains the queue: it fills, the capture never waits, and drops records
            // from there on (no bank swap comes to resume at).
            while (!journal.InGap()) {
                journal.GroupStart(tick, tick);
                journal.Append(tick, 1);
                tick += 3;
            }
        } else {
            journal.GroupStart(3, 1);
            journal.Append(1, 1);
            journal.Pump();
            journal.Stop(3);
        }
        EXPECT_EQ(journal.Refused(), r.refusedAfter);
        journal.Finish(false);

        const Bytes bytes = ReadFile(KRepJournal::PathFor(temp.c_str()));
        KRepJournalRecovery recovery;
        const auto summary = recovery.Analyse(bytes.data(), bytes.size(), r.temp);
        ASSERT_EQ(summary.result, Result::kRecovered);
        EXPECT_EQ(summary.gap, r.overflow);
        EXPECT_EQ(summary.stopped, !r.overflow);
        EXPECT_EQ(summary.reading, KRepJournalReader::Stop::kEnd);
        if (r.overflow) {
            EXPECT_EQ(summary.endTick % 3, 0);
            EXPECT_GT(summary.endTick, 3);
            EXPECT_LT(summary.endTick, tick);
        } else {
            EXPECT_EQ(summary.endTick, 4);  // the stop at tick 3
        }
    }
}

// The journal's consumer joins the appends of one group it took from the queue at once into one
// run record. A run stands for exactly its appends: the rebuilt file is that of the same journal
// with every run written out as single appends (and so that of a journal written before runs
// existed), and a run cut short or whose count disagrees with its length ends the journal where
// a cut before it would.
class JournalAppendRunTest : public ::testing::Test {
  protected:
    struct Rebuilt {
        KRepJournalRecovery::Summary summary;
        Bytes unpacked;
    };

    static Rebuilt RebuildOf(const Bytes& journal) {
        Rebuilt rebuilt;
        std::FILE* scratch = std::tmpfile();
        EXPECT_NE(scratch, nullptr);
        if (scratch == nullptr) return rebuilt;
        {
            KYQRFile out(scratch);
            KRepJournalRecovery recovery;
            rebuilt.summary =
                recovery.Rebuild(journal.data(), journal.size(), nullptr, &out, nullptr);
        }
        std::rewind(scratch);
        uint8_t piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, scratch)) != 0;)
            rebuilt.unpacked.insert(rebuilt.unpacked.end(), piece, piece + got);
        std::fclose(scratch);
        return rebuilt;
    }

    static std::vector<Bytes> Bodies(const Bytes& journal, std::vector<size_t>* offsets = nullptr) {
        std::vector<Bytes> bodies;
        KRepJournalReader reader(journal.data(), journal.size());
        KRepJournalReader::Record record;
        while (reader.Next(&record)) {
            bodies.emplace_back(record.body, record.body + record.size);
            if (offsets != nullptr) offsets->push_back(record.offset);
        }
        EXPECT_EQ(reader.Stopped(), KRepJournalReader::Stop::kEnd);
        return bodies;
    }

    Bytes Frame(const std::vector<Bytes>& bodies) {
        const std::string path = folder_ / "framed.jnl";
        KRepJournalWriter writer;
        EXPECT_TRUE(writer.Open(path.c_str()));
        for (const Bytes& body : bodies)
            EXPECT_TRUE(writer.Append(body.data(), static_cast<uint32_t>(body.size())));
        writer.Close();
        return ReadFile(path);
    }

    test::ScratchFolder folder_{"journal-append-runs"};
};

TEST_F(JournalAppendRunTest, RunsSplitAtDrainsAndGroupsRebuildAsTheirAppends) {
    namespace jf = journal_format;
    const std::string temp = folder_ / "20260101000000.yqr";
    KRepJournal journal(1 << 16);
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    header.SetText("runs");
    uint8_t blocks[3][3] = {{3, 0, 1}, {3, 0, 2}, {3, 0, 3}};
    ASSERT_TRUE(journal.Begin(temp.c_str(), header, 0));
    journal.GroupStart(0, 0);
    for (uint16_t id = 1; id <= 3; ++id)
        journal.Command(id, KRepCommand(25, blocks[id - 1]));
    for (const uint16_t id : {1, 2, 3})
        journal.Append(0, id);
    journal.Pump();
    // The same group goes on in the next drain.
    journal.Append(0, 3);
    journal.Append(0, 1);
    journal.GroupStart(3, 1);
    journal.Append(1, 2);
    journal.Append(1, 2);
    // A group that follows another without a record in between still starts a run of its own.
    journal.Append(2, 1);
    journal.GroupStart(6, 3);
    journal.Append(3, 3);
    journal.Append(3, 2);
    journal.Append(3, 1);
    journal.Stop(8);
    journal.Finish(false);
    // A run counts as the appends it stands for: every record queued is in the file.
    EXPECT_EQ(journal.FlushedRecords(), journal.QueuedRecords());
    const Bytes withRuns = ReadFile(KRepJournal::PathFor(temp.c_str()));

    // The appends as the file holds them: (group, ids) per record, runs and single appends.
    std::vector<std::pair<int32_t, std::vector<uint16_t>>> lists;
    std::vector<Bytes> singles;
    std::vector<size_t> offsets;
    const std::vector<Bytes> bodies = Bodies(withRuns, &offsets);
    size_t lastRun = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const Bytes& body = bodies[i];
        if (body[0] == jf::kAppend) {
            lists.push_back({DecodeI32(&body[jf::kAppendGroupOffset]),
                             {DecodeU16(&body[jf::kAppendIdOffset])}});
        } else if (body[0] == jf::kAppendRun) {
            lastRun = i;
            std::vector<uint16_t> ids;
            for (size_t at = jf::kRunIdsOffset; at + 1 < body.size(); at += jf::kRunIdSize)
                ids.push_back(DecodeU16(&body[at]));
            EXPECT_EQ(DecodeU16(&body[jf::kRunCountOffset]), ids.size());
            const int32_t group = DecodeI32(&body[jf::kRunGroupOffset]);
            for (const uint16_t id : ids) {
                Bytes single(jf::kAppendSize);
                single[0] = jf::kAppend;
                EncodeI32(&single[jf::kAppendGroupOffset], group);
                EncodeU16(&single[jf::kAppendIdOffset], id);
                singles.push_back(single);
            }
            lists.push_back({group, ids});
            continue;
        }
        singles.push_back(body);
    }
    const std::vector<std::pair<int32_t, std::vector<uint16_t>>> expected = {
        {0, {1, 2, 3}}, {0, {3, 1}}, {1, {2, 2}}, {2, {1}}, {3, {3, 2, 1}}};
    EXPECT_EQ(lists, expected);

    const Rebuilt fromRuns = RebuildOf(withRuns);
    ASSERT_EQ(fromRuns.summary.result, Result::kRecovered);
    EXPECT_TRUE(fromRuns.summary.stopped);
    EXPECT_FALSE(fromRuns.summary.inconsistent);
    EXPECT_EQ(fromRuns.summary.endTick, 9);
    // The same appends one by one, under the current version and under the one before runs.
    for (const uint16_t version : {jf::kVersion, jf::kOldestReadVersion}) {
        SCOPED_TRACE(version);
        std::vector<Bytes> old = singles;
        EncodeU16(&old[0][jf::kBeginVersionOffset], version);
        const Rebuilt fromSingles = RebuildOf(Frame(old));
        ASSERT_EQ(fromSingles.summary.result, Result::kRecovered);
        EXPECT_TRUE(fromSingles.summary.stopped);
        EXPECT_EQ(fromSingles.unpacked, fromRuns.unpacked);
    }

    // Damage to the last run: the journal ends right before it.
    ASSERT_NE(lastRun, 0u);
    const Bytes before(withRuns.begin(), withRuns.begin() + static_cast<long>(offsets[lastRun]));
    const Rebuilt cutBefore = RebuildOf(before);
    ASSERT_EQ(cutBefore.summary.result, Result::kRecovered);
    EXPECT_FALSE(cutBefore.summary.stopped);
    EXPECT_EQ(cutBefore.summary.endTick, 6);
    const size_t runEnd = offsets[lastRun] + jf::kFrameHeadSize + bodies[lastRun].size();
    for (size_t cut = offsets[lastRun] + 1; cut < runEnd; ++cut) {
        SCOPED_TRACE(cut);
        const Rebuilt cutInside =
            RebuildOf(Bytes(withRuns.begin(), withRuns.begin() + static_cast<long>(cut)));
        ASSERT_EQ(cutInside.summary.result, Result::kRecovered);
        EXPECT_EQ(cutInside.summary.reading, KRepJournalReader::Stop::kCut);
        EXPECT_EQ(cutInside.unpacked, cutBefore.unpacked);
    }
    const struct {
        const char* what;
        int countChange;
        int lengthChange;
    } malformed[] = {
        {"a count one short", -1, 0}, {"a count one over", +1, 0},
        {"a count of none", -3, 0},   {"a byte more than its ids", 0, +1},
        {"an id short", 0, -2},       {"no ids at all", 0, -6},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.what);
        std::vector<Bytes> changed = bodies;
        Bytes& run = changed[lastRun];
        EncodeU16(&run[jf::kRunCountOffset],
                  static_cast<uint16_t>(DecodeU16(&run[jf::kRunCountOffset]) + m.countChange));
        run.resize(static_cast<size_t>(static_cast<long>(run.size()) + m.lengthChange), 0x01);
        const Rebuilt refused = RebuildOf(Frame(changed));
        ASSERT_EQ(refused.summary.result, Result::kRecovered);
        EXPECT_TRUE(refused.summary.inconsistent);
        EXPECT_FALSE(refused.summary.stopped);
        EXPECT_EQ(refused.unpacked, cutBefore.unpacked);
    }
}

// A stop at any tick, up to the largest a host can pass: the recovered range ends one past it.
TEST(JournalStop, AStopAtAnyTickEndsTheRecoveredTicksRightAfterIt) {
    test::ScratchFolder folder("journal-stop");
    const std::string temp = folder / "20260101000000.yqr";
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    uint8_t block[] = {2, 0};
    const KRepCommand command(25, block);
    for (const int32_t last : {0, 2, 3, 1000, INT32_MAX - 3, INT32_MAX - 1, INT32_MAX}) {
        SCOPED_TRACE(last);
        KRepJournal journal(4096);
        ASSERT_TRUE(journal.Begin(temp.c_str(), header, 0));
        journal.GroupStart(last, last / 3);
        journal.Command(1, command);
        journal.Append(last / 3, 1);
        journal.Stop(last);
        journal.Finish(false);
        const Bytes bytes = ReadFile(KRepJournal::PathFor(temp.c_str()));
        KRepJournalRecovery recovery;
        const auto summary = recovery.Analyse(bytes.data(), bytes.size(), nullptr);
        ASSERT_EQ(summary.result, Result::kRecovered);
        EXPECT_TRUE(summary.stopped);
        EXPECT_EQ(summary.firstTick, last);
        EXPECT_EQ(summary.endTick, int64_t{last} + 1);
        // And the file is written for it.
        std::FILE* scratch = std::tmpfile();
        ASSERT_NE(scratch, nullptr);
        {
            KYQRFile out(scratch);
            const auto rebuilt =
                recovery.Rebuild(bytes.data(), bytes.size(), nullptr, &out, nullptr);
            EXPECT_EQ(rebuilt.result, Result::kRecovered);
            EXPECT_EQ(rebuilt.endTick, int64_t{last} + 1);
        }
        std::fclose(scratch);
    }
}

}  // namespace
}  // namespace yq
