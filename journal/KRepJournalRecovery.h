// Rebuilds a recording cut short from its journal (KRepJournalFormat.h): the replay file the
// recorder would have written had the host stopped the recording right after the last frame
// group the journal holds completely.
//
// The journal is replayed into tables of this object in capture order; every entry must get
// the id it got while recording, every listed id must be in its bank, swaps come in order. The
// first record that is damaged or does not fit ends the journal there, as does a gap. What
// follows the last group start before that end is an unfinished frame group and is dropped,
// unless the host's stop came first. The file is then written through KRepRecordingSections,
// the code the recorder's writer uses, so it is the same to the byte.
//
// A gap (capture found the journal's queue full) ends the journal unless a resync follows it and
// the temporary file holds the banks handed over in between: then those banks are copied from
// the temporary file as they are, and the journal goes on from the resync. Only the recoveries
// from disk (Recover, Inspect) have a temporary file; Analyse and Rebuild end at a gap.
//
// A journal is read as a stream, twice (once to find where it ends, once to rebuild), so its
// size is bounded by the disk, not by memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournalReader.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"

namespace yq {

class KRepJournalRecovery {
  public:
    enum class Result {
        kRecovered,
        kNoJournal,        // no journal file, or it could not be read
        kForeign,          // no begin record, or the journal of another temporary file
        kNothingComplete,  // not one frame group complete
        kMismatch,         // the temporary file holds sections the journal does not give
        kWriteFailed,      // the rebuilt or the packed file could not be written
    };

    struct Summary {
        Result result = Result::kNoJournal;
        KRepJournalReader::Stop reading = KRepJournalReader::Stop::kNone;
        bool inconsistent = false;  // a record that reads but does not fit ended the journal
        bool stopped = false;       // the host's stop is in the journal
        bool gap = false;           // the capture lost records; the journal ends there
        // Gaps the rebuild went past: the journal resumed after each, and the banks handed over
        // meanwhile came from the temporary file.
        int resumed = 0;
        // Ticks firstTick .. endTick - 1 are in the rebuilt file. Wider than a tick: a journal
        // may end at tick 2^31 - 1, and endTick - firstTick spans every tick value.
        int64_t firstTick = 0;
        int64_t endTick = 0;
        int banks = 0;  // bank sections of the rebuilt file
        size_t recordsUsed = 0;
        size_t recordsRead = 0;
        size_t bytesUsed = 0;  // of the journal, up to the record the rebuild ends before
        size_t journalSize = 0;
    };

    KRepJournalRecovery() = default;
    KRepJournalRecovery(const KRepJournalRecovery&) = delete;
    KRepJournalRecovery& operator=(const KRepJournalRecovery&) = delete;

    // Reads the journal bytes and works out what can be recovered; writes nothing. A non-null
    // `tempName` (file name, no folder) must be the name the journal was written for.
    Summary Analyse(const uint8_t* journal, size_t size, const char* tempName);
    // Analyse, then, when something can be recovered, writes the unpacked replay file into
    // `out` (an open, empty stream). `handedEnd` receives the size the file had before its end
    // sections: what the recorder's temporary file holds at most, besides its header, when it
    // was cut (the whole file when the host's stop is in the journal).
    Summary Rebuild(const uint8_t* journal, size_t size, const char* tempName, KYQRFile* out,
                    int64_t* handedEnd);

    // The whole recovery from disk: reads `tempPath` and the journal beside it, rebuilds into
    // a scratch file beside `outPath`, checks it against what the temporary file already holds,
    // and packs it to `outPath`. The temporary file and the journal are left as they are.
    static Summary Recover(const char* tempPath, const char* outPath);

    // What Recover would give for `tempPath`, from its journal alone; writes nothing.
    static Summary Inspect(const char* tempPath);

    // Text for a result, for the command line.
    static const char* Describe(Result result);

  private:
    // Where the journal's bytes come from: memory, or the file at `path`.
    struct Source {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        const char* path = nullptr;
    };

    Summary AnalyseSource(const Source& source, const char* tempName);
    Summary RebuildSource(const Source& source, const char* tempName, KYQRFile* out,
                          int64_t* handedEnd);
    // Replays the records after the begin record, up to record `limit` (excluded), into the
    // tables; with `out`, handed banks are written to it. Reads the rest of the journal too
    // when `readToEnd`, for the summary. Returns the index of the first record not applied.
    size_t Apply(KRepJournalReader* reader, size_t limit, KYQRFile* out, bool readToEnd,
                 Summary* summary);
    bool ApplyOne(const KRepJournalReader::Record& record, KYQRFile* out);
    // A resync after a gap: the banks since the last swap from temp_ (appended to `out` when
    // given), then the tables as capture had them at that swap. False when it does not fit or
    // the temporary file lacks those banks.
    bool ApplyResync(const KRepJournalReader::Record& record, KYQRFile* out);
    void Reset();

    size_t cut_ = 0;  // records [1, cut_) make the recovered recording
    size_t cutOffset_ = 0;
    uint8_t beginMark_ = 0;
    KRepStringDict strings_;
    KRepNamedRefDict refs_;
    KRepCommandDict commands_;
    KRepFrameMap frames_;
    KRepPointDict points_;
    int32_t swapCount_ = 0;
    uint8_t headerHead_[41] = {};
    uint8_t mark_ = 0;
    // What Apply met, by record index and offset.
    bool sawStop_ = false;
    bool sawGap_ = false;
    bool gapPending_ = false;  // a gap was met and no resync has followed yet
    int resumed_ = 0;
    // The recorder's temporary file, read for the banks of a gap; null when there is none.
    KYQRFile* temp_ = nullptr;
    size_t firstStart_ = 0;
    size_t lastStart_ = 0;
    size_t lastStartOffset_ = 0;
    size_t stopOffset_ = 0;
    bool anyStart_ = false;
    int32_t firstTick_ = 0;
    int32_t lastStartTick_ = 0;
    int32_t stopTick_ = 0;
    std::string name_;
};

}  // namespace yq
