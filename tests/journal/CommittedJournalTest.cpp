// A journal and a replay file committed beside the tests, made by an earlier build from one
// recording of nine ticks (every table, a capture mark, the host's stop; its packing failed, so
// the journal stayed): today's recovery must still read that journal and rebuild that replay to
// the byte. Recordings made and recovered by the same build cannot show a change of the
// journal's bytes (the frame checksum, a field's place) that the writer and the reader share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "JournalTestSupport.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournalFormat.h"
#include "journal/KRepJournalReader.h"
#include "journal/KRepJournalRecovery.h"
#include "journal/KRepJournalWriter.h"
#include "model/LittleEndian.h"
#include "tests/support/PackedStream.h"

namespace yq {
namespace {

namespace jf = journal_format;
using journaltest::Bytes;
using journaltest::ReadFile;
using Result = KRepJournalRecovery::Result;

// The temporary file's name the committed journal was written for.
constexpr char kTempName[] = "20260101000000.yqr";

std::string Fixture(const std::string& name) {
    return std::string(YQ_SOURCE_DIR) + "/tests/journal/fixtures/" + name;
}

// Rebuilds from journal bytes in memory; the unpacked file, empty when nothing was rebuilt.
Bytes RebuildUnpacked(const Bytes& journal, KRepJournalRecovery::Summary* summary) {
    std::FILE* scratch = std::tmpfile();
    EXPECT_NE(scratch, nullptr);
    if (scratch == nullptr) return {};
    Bytes unpacked;
    {
        KYQRFile out(scratch);
        KRepJournalRecovery recovery;
        *summary = recovery.Rebuild(journal.data(), journal.size(), kTempName, &out, nullptr);
    }
    if (summary->result == Result::kRecovered) {
        std::fseek(scratch, 0, SEEK_END);
        unpacked.resize(static_cast<size_t>(std::ftell(scratch)));
        std::rewind(scratch);
        EXPECT_EQ(std::fread(unpacked.data(), 1, unpacked.size(), scratch), unpacked.size());
    }
    std::fclose(scratch);
    return unpacked;
}

std::vector<KRepJournalReader::Record> Records(const Bytes& journal) {
    std::vector<KRepJournalReader::Record> records;
    KRepJournalReader reader(journal.data(), journal.size());
    KRepJournalReader::Record record;
    while (reader.Next(&record))
        records.push_back(record);
    EXPECT_EQ(reader.Stopped(), KRepJournalReader::Stop::kEnd);
    return records;
}

// The journal framed anew by today's writer, with the begin record's body replaced.
Bytes Reframed(const Bytes& journal, const Bytes& begin, const std::string& path) {
    KRepJournalWriter writer;
    EXPECT_TRUE(writer.Open(path.c_str()));
    const auto records = Records(journal);
    for (size_t i = 0; i < records.size(); ++i) {
        const Bytes body =
            i == 0 ? begin : Bytes(records[i].body, records[i].body + records[i].size);
        EXPECT_TRUE(writer.Append(body.data(), static_cast<uint32_t>(body.size())));
    }
    writer.Close();
    return ReadFile(path);
}

class CommittedJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal_ = ReadFile(Fixture(std::string(kTempName) + ".jnl"));
        replay_ = journaltest::Unpacked(ReadFile(Fixture("nine-ticks.yqr")));
        ASSERT_FALSE(journal_.empty());
        ASSERT_FALSE(replay_.empty());
    }

    Bytes journal_;
    Bytes replay_;  // unpacked
};

TEST_F(CommittedJournalTest, RebuildsTheCommittedReplayFromMemoryAndFromDisk) {
    KRepJournalRecovery::Summary summary;
    EXPECT_EQ(RebuildUnpacked(journal_, &summary), replay_);
    EXPECT_EQ(summary.result, Result::kRecovered) << KRepJournalRecovery::Describe(summary.result);
    EXPECT_TRUE(summary.stopped);
    EXPECT_FALSE(summary.gap);
    EXPECT_EQ(summary.firstTick, 0);
    EXPECT_EQ(summary.endTick, 9);
    EXPECT_EQ(summary.banks, 1);
    EXPECT_EQ(summary.reading, KRepJournalReader::Stop::kEnd);

    // The journal alone in a folder (no temporary file beside it), read as a stream.
    test::ScratchFolder folder("committed-journal");
    const std::string temp = folder / kTempName;
    journaltest::WriteFile(temp + jf::kSuffix, journal_);
    const std::string out = folder / "recovered.yqr";
    summary = KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
    ASSERT_EQ(summary.result, Result::kRecovered) << KRepJournalRecovery::Describe(summary.result);
    EXPECT_EQ(summary.endTick, 9);
    EXPECT_EQ(journaltest::Unpacked(ReadFile(out)), replay_);
}

// Nothing of a frame group is known complete until the next one starts (or the host stops):
// a journal cut anywhere before the second group start recovers nothing, one cut right after
// it recovers the first group.
TEST_F(CommittedJournalTest, ACutBeforeTheSecondGroupStartsRecoversNothing) {
    const auto records = Records(journal_);
    size_t secondStart = 0;
    int starts = 0;
    for (size_t i = 0; i < records.size() && secondStart == 0; ++i) {
        if (records[i].kind == jf::kGroupStart && ++starts == 2) secondStart = i;
    }
    ASSERT_GT(secondStart, 2u);
    // Cut after `kept` whole records, for every `kept` up to one past the second group start.
    for (size_t kept = 0; kept <= secondStart + 1; ++kept) {
        SCOPED_TRACE("records kept: " + std::to_string(kept));
        const size_t end = kept < records.size() ? records[kept].offset : journal_.size();
        const Bytes cut(journal_.begin(), journal_.begin() + static_cast<long>(end));
        KRepJournalRecovery recovery;
        const auto summary = recovery.Analyse(cut.data(), cut.size(), kTempName);
        if (kept == 0) {
            EXPECT_EQ(summary.result, Result::kNoJournal);
        } else if (kept <= secondStart) {
            EXPECT_EQ(summary.result, Result::kNothingComplete)
                << KRepJournalRecovery::Describe(summary.result);
        } else {
            ASSERT_EQ(summary.result, Result::kRecovered);
            EXPECT_FALSE(summary.stopped);
            EXPECT_EQ(summary.firstTick, 0);
            EXPECT_EQ(summary.endTick, 3);
        }
    }
}

// The begin record says whose journal it is and in which layout: any field that does not say
// "this build's journal of this temporary file" refuses the whole journal, its records unread.
TEST_F(CommittedJournalTest, ABeginRecordOfAnotherVersionOrFileIsRefused) {
    const auto records = Records(journal_);
    ASSERT_FALSE(records.empty());
    const Bytes begin(records[0].body, records[0].body + records[0].size);
    ASSERT_EQ(begin.size(), jf::kBeginNameOffset + sizeof kTempName - 1);

    auto with = [&begin](int offset, uint8_t value) {
        Bytes changed = begin;
        changed[static_cast<size_t>(offset)] = value;
        return changed;
    };
    auto withVersion = [&begin](uint16_t version) {
        Bytes changed = begin;
        EncodeU16(changed.data() + jf::kBeginVersionOffset, version);
        return changed;
    };
    auto withNameLength = [&begin](uint16_t length) {
        Bytes changed = begin;
        EncodeU16(changed.data() + jf::kBeginNameLengthOffset, length);
        return changed;
    };
    Bytes longer = begin;
    longer.push_back('x');
    const struct {
        const char* what;
        Bytes begin;
        Result expected;
    } cases[] = {
        {"as written", begin, Result::kRecovered},
        {"the next version", withVersion(jf::kVersion + 1), Result::kForeign},
        {"version 0", withVersion(0), Result::kForeign},
        {"the version's high byte", withVersion(jf::kVersion | 0x100), Result::kForeign},
        {"the magic", with(jf::kBeginMagicOffset + 3, 'K'), Result::kForeign},
        {"another kind", with(jf::kKindOffset, jf::kString), Result::kForeign},
        {"another name", with(jf::kBeginNameOffset + 3, '7'), Result::kForeign},
        {"a name longer than the record", withNameLength(sizeof kTempName), Result::kForeign},
        {"a name shorter than the record", withNameLength(sizeof kTempName - 2), Result::kForeign},
        {"a byte after the name", longer, Result::kForeign},
    };
    test::ScratchFolder folder("committed-journal");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes journal = Reframed(journal_, c.begin, folder / "reframed.jnl");
        KRepJournalRecovery recovery;
        const auto summary = recovery.Analyse(journal.data(), journal.size(), kTempName);
        EXPECT_EQ(summary.result, c.expected) << KRepJournalRecovery::Describe(summary.result);
        if (c.expected == Result::kRecovered) {
            EXPECT_EQ(summary.endTick, 9);
            KRepJournalRecovery::Summary rebuilt;
            EXPECT_EQ(RebuildUnpacked(journal, &rebuilt), replay_);
        }
    }
}

}  // namespace
}  // namespace yq
