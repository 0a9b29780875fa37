/*
 * Rebuilds an unfinished recording by replaying its journal twice. The first pass, AnalyseSource,
 * applies the records to the tables without an output file, to check them and to choose the cut,
 * the index of the first record left out. The second, RebuildSource, reads the source again,
 * replays up to that cut into the output and writes the closing sections. Apply drives both passes
 * and shares the tables, swap count and gap state with ApplyOne and ApplyResync, so it begins with
 * Reset. Inspect needs just the first pass; Recover adds a scratch file, a comparison with the
 * temporary file and the packing.
 */
#include "journal/KRepJournalRecovery.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "file/KRepByteCursor.h"
#include "file/KRepParallelDeflate.h"
#include "file/KRepRecordingSections.h"
#include "journal/KRepJournal.h"
#include "journal/KRepJournalFormat.h"
#include "model/KRepCommand.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq {

namespace jf = journal_format;

namespace {

using Record = KRepJournalReader::Record;

// The begin record: magic, version, header head, mark, name. False when it is not one.
bool ReadBegin(const Record& record, uint8_t* headerHead, uint8_t* mark, std::string* name) {
    if (record.kind != jf::kBegin) return false;
    KRepByteCursor in(record.body, record.size);
    const uint8_t* magic = nullptr;
    const uint8_t* head = nullptr;
    const uint8_t* text = nullptr;
    uint16_t version = 0;
    uint16_t nameSize = 0;
    in.Skip(1);
    in.Take(sizeof jf::kMagic, &magic);
    in.ReadU16(&version);
    in.Take(jf::kBeginHeaderSize, &head);
    in.ReadU8(mark);
    in.ReadU16(&nameSize);
    // The failure test has to come before the memcmp, since a short body can leave magic null.
    if (in.Failed() || std::memcmp(magic, jf::kMagic, sizeof jf::kMagic) != 0) return false;
    if (version < jf::kOldestReadVersion || version > jf::kVersion || nameSize > jf::kMaxNameSize)
        return false;
    // The name must end the body exactly: the 18-byte name "20261224031700.yqr" gives a body of 51
    // + 18 = 69 bytes.
    if (!in.Take(nameSize, &text) || !in.Done()) return false;
    std::memcpy(headerHead, head, jf::kBeginHeaderSize);
    name->assign(reinterpret_cast<const char*>(text), nameSize);
    return true;
}

// Whether the sections the recorder already wrote into its temporary file (a temporary file
// that is missing or shorter is fine, and so is a path that names no regular file) are the
// rebuilt file's bytes up to `end`. Compared piece by piece: the temporary file may be large.
bool SameSections(const char* tempPath, KYQRFile* rebuilt, int64_t end) {
    std::FILE* temp = platform::OpenRegularFileForReading(tempPath);
    if (temp == nullptr) return true;
    // Both sides start behind the header, because the rebuilt file's header has been filled in by
    // now while a temporary file starts with a cleared one.
    bool same = std::fseek(temp, KRepHeader::kSize, SEEK_SET) == 0 &&
                rebuilt->Seek(KRepHeader::kSize, 0) == 1;
    std::vector<uint8_t> mine(64 * 1024);
    std::vector<uint8_t> theirs(mine.size());
    int64_t at = KRepHeader::kSize;
    while (same && at < end) {
        // With 100,000 bytes left to compare, the steps are 65,536 and then 34,464.
        const size_t step = static_cast<size_t>(
            end - at < static_cast<int64_t>(mine.size()) ? end - at : mine.size());
        const size_t got = std::fread(theirs.data(), 1, step, temp);
        if (got == 0) break;  // the temporary file ends here
        // Only as many bytes as the temporary file gave are compared, which is what lets a shorter
        // file pass as a matching prefix.
        same = rebuilt->Read(mine.data(), static_cast<int>(got), 1) == 1 &&
               std::memcmp(mine.data(), theirs.data(), got) == 0;
        at += static_cast<int64_t>(got);
        if (got < step) break;
    }
    platform::CloseFile(temp);
    return same;
}

}  // namespace

// The texts are string literals, so the caller must not free them; a value outside the enum gives
// "unknown".
const char* KRepJournalRecovery::Describe(Result result) {
    switch (result) {
        case Result::kRecovered:
            return "recovered";
        case Result::kNoJournal:
            return "no readable journal beside the temporary file";
        case Result::kForeign:
            return "the journal does not belong to this temporary file";
        case Result::kNothingComplete:
            return "the journal holds no complete frame group";
        case Result::kMismatch:
            return "the temporary file holds sections the journal does not give";
        case Result::kWriteFailed:
            return "the recovered file could not be written";
    }
    return "unknown";
}

// Puts the replay state back to just after the begin record. The mark restarts from beginMark_, so
// ReadBegin must have run before. The cut, its offset and the header bytes are left alone on
// purpose: AnalyseSource ends with a Reset, and RebuildSource still needs them afterwards.
void KRepJournalRecovery::Reset() {
    strings_.Clear();
    refs_.Clear();
    commands_.Clear();
    frames_.Clear();
    points_.Clear();
    swapCount_ = 0;
    mark_ = beginMark_;
    sawStop_ = false;
    sawGap_ = false;
    gapPending_ = false;
    resumed_ = 0;
    anyStart_ = false;
    firstStart_ = lastStart_ = 0;
    firstTick_ = lastStartTick_ = stopTick_ = 0;
}

// Applies one table, append, swap or mark record. With a null `out` nothing is written and only
// the tables change. A false return may leave a record half applied, such as the first ids of a
// run; that does no harm because Apply ends there and the next replay starts from Reset.
bool KRepJournalRecovery::ApplyOne(const Record& record, KYQRFile* out) {
    KRepByteCursor in(record.body, record.size);
    in.Skip(1);
    switch (record.kind) {
        case jf::kString: {
            uint16_t id = 0;
            if (!in.ReadU16(&id)) return false;
            const size_t length = in.Remaining();
            // The frame limit does not cover this: the largest body, 65,542 bytes, leaves 65,539
            // after the kind and id, more than a string may have.
            if (length > static_cast<size_t>(jf::kMaxStringSize)) return false;
            const uint8_t* text = nullptr;
            in.Take(length, &text);
            const int before = strings_.Count();
            // Size 0 would mean "up to the terminator" to the table: an empty text is given as
            // one.
            const uint16_t got = length == 0
                                     ? strings_.FindOrAdd("", 0)
                                     : strings_.FindOrAdd(reinterpret_cast<const char*>(text),
                                                          static_cast<int>(length));
            // The count must grow by one as well, because a repeated text carrying its old id
            // would pass the id comparison alone, and the journal holds new entries only.
            return got != 0 && strings_.Count() == before + 1 && got == id;
        }
        case jf::kNamedRef: {
            uint16_t id = 0;
            const uint8_t* bytes = nullptr;
            KRepNamedRef ref;
            if (!in.ReadU16(&id) || !in.Take(sizeof ref.bytes, &bytes) || !in.Done()) return false;
            std::memcpy(ref.bytes, bytes, sizeof ref.bytes);
            uint16_t got = 0;
            // The table hands out the id itself; the recorded one only checks that the replay
            // numbers entries as the capture did. One entry out of step would make later
            // references point at the wrong data.
            return refs_.FindOrAdd(&ref, &got) && got == id;
        }
        case jf::kPoint: {
            uint16_t id = 0;
            const uint8_t* bytes = nullptr;
            KRepPackedPoint point;
            if (!in.ReadU16(&id) || !in.Take(sizeof point.bytes, &bytes) || !in.Done())
                return false;
            std::memcpy(point.bytes, bytes, sizeof point.bytes);
            uint16_t got = 0;
            return points_.FindOrAdd(&point, &got) && got == id;
        }
        case jf::kCommand: {
            uint16_t id = 0;
            int32_t type = 0;
            if (!in.ReadU16(&id) || !in.ReadI32(&type)) return false;
            const size_t size = in.Remaining();
            const uint8_t* block = nullptr;
            // At least two bytes are needed, or the size word read next would lie outside the
            // block.
            if (size < 2 || size > 65535 || !in.Take(size, &block)) return false;
            // The size word counts itself: a 20-byte block comes in a 27-byte body and must start
            // with 20.
            if (DecodeU16(block) != size) return false;
            KRepOwnedCommand command = KRepOwnedCommand::Allocate(type, static_cast<int>(size));
            if (!command.HasBlock()) return false;
            std::memcpy(command.Block(), block, size);
            uint16_t got = 0;
            return commands_.FindOrAdd(std::move(command), &got) && got == id;
        }
        case jf::kAppend: {
            int32_t group = 0;
            uint16_t id = 0;
            if (!in.ReadI32(&group) || !in.ReadU16(&id) || !in.Done()) return false;
            // Ids start at 1 and refer to the current bank, so a command has to be replayed before
            // an append lists it. With three commands in the bank, 1 to 3 are accepted and 4 is
            // refused.
            if (group < 0 || id == 0 || id > commands_.Count()) return false;
            return frames_.Append(group, id);
        }
        case jf::kAppendRun: {
            int32_t group = 0;
            uint16_t count = 0;
            if (!in.ReadI32(&group) || !in.ReadU16(&count) || group < 0 || count == 0) return false;
            // A count of 5 needs exactly 10 bytes of ids, a body of 17 in all; missing or surplus
            // bytes refuse the whole run before any id is applied.
            if (in.Remaining() != size_t{count} * jf::kRunIdSize) return false;
            // Applied as the appends it stands for, one after the other.
            for (uint16_t i = 0; i < count; ++i) {
                uint16_t id = 0;
                // The result can go unchecked, since the length test above has made sure of two
                // bytes for each id.
                in.ReadU16(&id);
                if (id == 0 || id > commands_.Count() || !frames_.Append(group, id)) return false;
            }
            return true;
        }
        case jf::kBankSwap: {
            int32_t count = 0;
            uint8_t points = 0;
            if (!in.ReadI32(&count) || !in.ReadU8(&points) || !in.Done()) return false;
            // Capture hands over banks 1 .. kMaxBanks - 1; the stop hands over the last.
            if (count != swapCount_ + 1 || count >= KRepHeader::kMaxBanks) return false;
            // The bank number alone decides whether the point tables swap, so the flag is a
            // cross-check and must agree.
            if ((points != 0) != KRepHeader::BankEndsPointTable(count)) return false;
            swapCount_ = count;
            // Both branches have to leave the tables in the same state, or the ids checked after a
            // swap would come out differently in the two passes.
            if (out != nullptr) {
                KRepRecordingSections::WriteHandedBank(out, &commands_, &frames_, &points_, count);
            } else {
                commands_.Clear();
                frames_.Clear();
                if (points != 0) points_.Clear();
            }
            return true;
        }
        case jf::kCaptureMark: {
            uint8_t mark = 0;
            if (!in.ReadU8(&mark) || !in.Done()) return false;
            mark_ = mark;
            return true;
        }
        // Refuses unknown kinds and a second begin record. Group starts, stops, gaps and resyncs
        // do not get here, as Apply handles them itself.
        default:
            return false;
    }
}

// Carries the replay over a gap by taking the banks the journal lacks from the temporary file.
// With swapCount_ at 3 and a resync count of 6, banks 4, 5 and 6 are copied. The tables and the
// swap count change only after the copy has succeeded, so a failure leaves them as they were at
// the gap.
bool KRepJournalRecovery::ApplyResync(const Record& record, KYQRFile* out) {
    KRepByteCursor in(record.body, record.size);
    in.Skip(1);
    int32_t count = 0;
    uint8_t points = 0;
    uint8_t restarted = 0;
    uint8_t mark = 0;
    if (!in.ReadI32(&count) || !in.ReadU8(&points) || !in.ReadU8(&restarted) || !in.ReadU8(&mark) ||
        !in.Done())
        return false;
    // Unlike a swap record, a resync may move the count by more than one, since capture can have
    // swapped several times during the gap.
    if (count <= swapCount_ || count >= KRepHeader::kMaxBanks) return false;
    if ((points != 0) != KRepHeader::BankEndsPointTable(count)) return false;
    // Capture's point table is the one of the last swap record unless a swap in between
    // exchanged it.
    bool exchanged = false;
    for (int32_t bank = swapCount_ + 1; bank <= count; ++bank)
        exchanged = exchanged || KRepHeader::BankEndsPointTable(bank);
    // The `points` flag speaks for the last swap only, whereas this one covers every swap in the
    // range, so the two can differ.
    if ((restarted != 0) != exchanged) return false;
    if (!KRepRecordingSections::CopyHandedBanks(temp_, swapCount_ + 1, count, out)) return false;
    // Capture's bank is empty after the swap; what the journal gave of the bank the gap began
    // in is in the copied banks.
    commands_.Clear();
    frames_.Clear();
    // Strings and named refs stay, because their numbering runs on across banks and the records
    // following the resync continue from the last id given.
    if (restarted != 0) points_.Clear();
    swapCount_ = count;
    mark_ = mark;
    return true;
}

// Replays records from index 1 and returns the index at which it ended: the limit, the record that
// ended the replay, or the number of records when the bytes ran out. A limit of 10 applies records
// 1 to 9 and returns 10. The limit is tested before Next, so the record at the limit is not read.
size_t KRepJournalRecovery::Apply(KRepJournalReader* reader, size_t limit, KYQRFile* out,
                                  bool readToEnd, Summary* summary) {
    Reset();
    Record record;
    size_t at = 1;  // record 0 is the begin record, read by the caller
    for (; at < limit && reader->Next(&record); ++at) {
        if (record.kind == jf::kGroupStart) {
            KRepByteCursor in(record.body, record.size);
            int32_t tick = 0;
            int32_t group = 0;
            in.Skip(1);
            if (!in.ReadI32(&tick) || !in.ReadI32(&group) || !in.Done() || tick < 0 || group < 0) {
                summary->inconsistent = true;
                break;
            }
            if (!anyStart_) {
                anyStart_ = true;
                firstStart_ = at;
                firstTick_ = tick;
            }
            // A later group start shows that the run before it is complete. Index, offset and tick
            // of the latest one are kept because it becomes the cut when no stop record follows.
            lastStart_ = at;
            lastStartOffset_ = record.offset;
            lastStartTick_ = tick;
            continue;
        }
        if (record.kind == jf::kStop) {
            KRepByteCursor in(record.body, record.size);
            in.Skip(1);
            if (!in.ReadI32(&stopTick_) || !in.Done()) {
                summary->inconsistent = true;
                break;
            }
            // Leaving the loop here keeps `at` on the stop record, so a cut taken from it covers
            // everything before the stop but not the stop itself.
            sawStop_ = true;
            stopOffset_ = record.offset;
            break;
        }
        if (record.kind == jf::kGap) {
            // An applied resync clears this again, so what the summary reports is a gap that was
            // not bridged; bridged ones are counted in resumed_.
            sawGap_ = true;
            // Without the temporary file nothing can go past it.
            if (temp_ == nullptr) break;
            gapPending_ = true;
            continue;
        }
        if (record.kind == jf::kResync) {
            // A resync only follows a gap; one whose banks are missing ends the journal at
            // the gap.
            if (!gapPending_) summary->inconsistent = true;
            if (!gapPending_ || !ApplyResync(record, out)) break;
            gapPending_ = sawGap_ = false;
            ++resumed_;
            continue;
        }
        // Capture drops everything between a gap and its resync.
        if (gapPending_) {
            summary->inconsistent = true;
            break;
        }
        if (!ApplyOne(record, out)) {
            summary->inconsistent = true;
            break;
        }
    }
    // A break leaves record `at` read but not counted, while a failed Next leaves nothing extra.
    // Breaking at record 5 means 6 records were read; running out of bytes with `at` at 6 also
    // means 6.
    if (readToEnd) {
        // The records after the end still say how the journal ends.
        size_t read =
            at < limit ? at + (reader->Stopped() == KRepJournalReader::Stop::kNone ? 1 : 0) : at;
        while (reader->Next(&record))
            ++read;
        summary->recordsRead = read;
        summary->reading = reader->Stopped();
        // This is the end of the last intact record, so a cut or damaged tail is not included.
        summary->journalSize = reader->Offset();
    }
    return at;
}

namespace {

// A reader over a recovery source, with the file it opened.
class SourceReader {
  public:
    // A path takes precedence over the bytes. The reader does not close its stream, so this class
    // owns the file and closes it in the destructor.
    SourceReader(const uint8_t* bytes, size_t size, const char* path)
        : file_(path != nullptr ? platform::OpenRegularFileForReading(path) : nullptr),
          reader_(path != nullptr ? KRepJournalReader(file_) : KRepJournalReader(bytes, size)) {}
    ~SourceReader() {
        if (file_ != nullptr) platform::CloseFile(file_);
    }
    // A copy would close the same file a second time.
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // False when the journal's file could not be opened.
    bool Usable(const char* path) const { return path == nullptr || file_ != nullptr; }
    KRepJournalReader* Reader() { return &reader_; }

  private:
    // Has to be declared before reader_, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    std::FILE* file_;
    KRepJournalReader reader_;
};

}  // namespace

// Finds out how much of the journal can be used, writing nothing. On success cut_, cutOffset_,
// headerHead_ and beginMark_ stay behind for RebuildSource.
KRepJournalRecovery::Summary KRepJournalRecovery::AnalyseSource(const Source& source,
                                                                const char* tempName) {
    Summary summary;
    cut_ = 0;
    SourceReader opened(source.bytes, source.size, source.path);
    if (!opened.Usable(source.path)) return summary;
    KRepJournalReader* reader = opened.Reader();
    Record begin;
    if (!reader->Next(&begin)) {
        // An empty journal ends cleanly at the first read and counts as none; a first record that
        // is cut or damaged cannot show whose journal it is, so it counts as foreign.
        summary.reading = reader->Stopped();
        summary.result = reader->Stopped() == KRepJournalReader::Stop::kEnd ? Result::kNoJournal
                                                                            : Result::kForeign;
        return summary;
    }
    // ReadBegin must run first because it fills name_; a null tempName leaves the name unchecked.
    if (!ReadBegin(begin, headerHead_, &beginMark_, &name_) ||
        (tempName != nullptr && name_ != tempName)) {
        summary.result = Result::kForeign;
        return summary;
    }

    const size_t end = Apply(reader, static_cast<size_t>(-1), nullptr, true, &summary);
    summary.stopped = sawStop_;
    summary.gap = sawGap_;
    summary.resumed = resumed_;
    if (sawStop_ && anyStart_) {
        // After a stop the last run is complete too, so everything before the stop record is used.
        // The end tick is exclusive: a stop at tick 500 gives 501, computed in 64 bits so that the
        // largest tick does not overflow.
        cut_ = end;
        cutOffset_ = stopOffset_;
        summary.firstTick = firstTick_;
        summary.endTick = int64_t{stopTick_} + 1;
    } else if (anyStart_ && lastStart_ > firstStart_) {
        // Without a stop the last run may be incomplete and is left out. Group starts at records
        // 1, 40 and 90 put the cut at 90: records 1 to 89 are replayed, and the tick of the start
        // at 90 is the exclusive end. A single start leaves no complete run.
        cut_ = lastStart_;
        cutOffset_ = lastStartOffset_;
        summary.firstTick = firstTick_;
        summary.endTick = lastStartTick_;
    } else {
        summary.result = Result::kNothingComplete;
        return summary;
    }
    // Nothing requires ticks to grow from one group start to the next, so the range is kept from
    // becoming negative.
    if (summary.endTick < summary.firstTick) summary.endTick = summary.firstTick;
    summary.recordsUsed = cut_;
    summary.bytesUsed = cutOffset_;
    summary.result = Result::kRecovered;
    Reset();
    return summary;
}

// Writes the rebuilt file into `out`. `handedEnd`, which may be null, receives the offset up to
// which the temporary file's sections can be compared with it.
KRepJournalRecovery::Summary KRepJournalRecovery::RebuildSource(const Source& source,
                                                                const char* tempName, KYQRFile* out,
                                                                int64_t* handedEnd) {
    Summary summary = AnalyseSource(source, tempName);
    if (summary.result != Result::kRecovered) return summary;
    if (out == nullptr || !out->HasStream()) {
        summary.result = Result::kWriteFailed;
        return summary;
    }
    SourceReader opened(source.bytes, source.size, source.path);
    Record begin;
    // Readers only go forward, so the source is opened again. The begin record is just stepped
    // over, as the analysis has kept its fields.
    if (!opened.Usable(source.path) || !opened.Reader()->Next(&begin)) {
        summary.result = Result::kNoJournal;
        return summary;
    }
    // As the recorder's temporary file starts: a cleared header, then the sections.
    const KRepHeader cleared;
    out->WriteHeader(cleared.Data());
    Summary replay;
    if (Apply(opened.Reader(), cut_, out, false, &replay) != cut_) {
        // The journal changed between the two readings.
        summary.result = Result::kNoJournal;
        Reset();
        return summary;
    }
    {
        KRepHeader& header = out->Header();
        // Only the bytes saved from the begin record are overwritten; the rest of the header stays
        // as the replay left it.
        std::memcpy(header.Data(), headerHead_, sizeof headerHead_);
    }
    // The last mark replayed before the cut, or the begin record's if there was none.
    out->SetCaptureMark(mark_);
    const int handed = out->Size();
    KRepRecordingSections::WriteEnd(out, &commands_, &frames_, &refs_, &points_, &strings_,
                                    nullptr);
    summary.banks = out->HeaderCopy().BankCount();
    // After a stop the closing sections are part of the comparison too. Without one they hold a
    // bank ended at the cut, which the temporary file need not match, so the comparison ends with
    // the banks already handed over.
    if (handedEnd != nullptr) *handedEnd = summary.stopped ? out->Size() : handed;
    if (out->Flush() != 1 || out->Error() != 0) summary.result = Result::kWriteFailed;
    Reset();
    return summary;
}

KRepJournalRecovery::Summary KRepJournalRecovery::Analyse(const uint8_t* journal, size_t size,
                                                          const char* tempName) {
    Source source;
    source.bytes = journal;
    // A null journal counts as empty whatever size is passed, and so gives kNoJournal.
    source.size = journal != nullptr ? size : 0;
    return AnalyseSource(source, tempName);
}

// The journal's bytes are read once to find the cut and again to replay, so they must stay
// unchanged during the call.
KRepJournalRecovery::Summary KRepJournalRecovery::Rebuild(const uint8_t* journal, size_t size,
                                                          const char* tempName, KYQRFile* out,
                                                          int64_t* handedEnd) {
    Source source;
    source.bytes = journal;
    source.size = journal != nullptr ? size : 0;
    return RebuildSource(source, tempName, out, handedEnd);
}

KRepJournalRecovery::Summary KRepJournalRecovery::Inspect(const char* tempPath) {
    if (tempPath == nullptr) return Summary();
    const std::string journal = KRepJournal::PathFor(tempPath);
    Source source;
    source.path = journal.c_str();
    KRepJournalRecovery recovery;
    KYQRFile temp;
    // The temporary file is optional: without it temp_ is not set here and the replay cannot go
    // past a gap.
    if (temp.OpenRegularForReading(tempPath) == 1) recovery.temp_ = &temp;
    return recovery.AnalyseSource(source, KRepJournal::TempNameOf(tempPath));
}

// Rebuilds into a scratch file, compares that with the temporary file and only then packs it to
// `outPath`, so a failure in the earlier steps leaves `outPath` unwritten.
KRepJournalRecovery::Summary KRepJournalRecovery::Recover(const char* tempPath,
                                                          const char* outPath) {
    Summary summary;
    if (tempPath == nullptr || outPath == nullptr) return summary;
    const std::string journal = KRepJournal::PathFor(tempPath);
    Source source;
    source.path = journal.c_str();
    // No journal (or a FIFO or device in its place): nothing to recover, and no scratch file
    // made for it.
    if (platform::GetPathKind(source.path) != platform::PathKind::kRegularFile) return summary;

    // The rebuilt (unpacked) file goes beside `outPath` under a name that nothing holds yet,
    // created exclusively: a file or a link planted at the name is never opened, so whatever it
    // points at is never written; a taken name moves on to "<out>.rebuilt-1" and so on.
    constexpr int kScratchNames = 100;
    std::string scratch;
    KYQRFile out;
    // HasStream tells whether the creation succeeded. The names tried are ".rebuilt", then "-1" to
    // "-99" added to it.
    for (int attempt = 0; attempt < kScratchNames && !out.HasStream(); ++attempt) {
        scratch.assign(outPath).append(".rebuilt");
        if (attempt > 0) scratch.append("-").append(std::to_string(attempt));
        out.CreateNew(scratch.c_str());
    }
    if (!out.HasStream()) {
        summary.result = Result::kWriteFailed;
        return summary;
    }
    KRepJournalRecovery recovery;
    KYQRFile temp;
    if (temp.OpenRegularForReading(tempPath) == 1) recovery.temp_ = &temp;
    int64_t handedEnd = 0;
    summary = recovery.RebuildSource(source, KRepJournal::TempNameOf(tempPath), &out, &handedEnd);

    if (summary.result == Result::kRecovered && !SameSections(tempPath, &out, handedEnd))
        summary.result = Result::kMismatch;
    // Packing comes after the comparison, so a mismatch produces no output file.
    if (summary.result == Result::kRecovered &&
        out.PackOnHelpers(outPath, KRepParallelDeflate::Helpers()) == 0)
        summary.result = Result::kWriteFailed;
    // Closed before removal, because some platforms refuse to delete an open file. No path returns
    // between creating the scratch file and this point, so it is removed whatever the result.
    out.Close();
    platform::RemoveFile(scratch.c_str());
    return summary;
}

}  // namespace yq
