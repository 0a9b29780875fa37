// The journal of one recording at a time: the capture side hands records to a bounded queue
// (never waiting, never allocating), a consumer thread drains it into the journal file beside
// the temporary file, flushing at least every kFlushMs and syncing to disk at least every
// kSyncMs while the recording runs. Layout: KRepJournalFormat.h.
//
// Threads. Begin runs on the host's thread before the writer thread starts; the producer calls
// (String .. Stop) run on the host's thread; Pump, Flush, Sync and Finish on one consumer thread
// at a time: the recorder's journal pump while the recording runs, its writer thread before and
// after that (or the host's thread once no writer runs).
//
// Gaps. When the queue is full the producer drops that record and everything after it: it
// queues a gap record as soon as one fits, and at the next bank swap for which the queue has
// room it queues a resync record followed by every string, named reference and point the gap
// lost, and goes on as before from there. Recovery rebuilds the banks in between from the
// temporary file (KRepJournalRecovery). Refused() counts the gaps over the object's life.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/KRepHeader.h"
#include "journal/KRepJournalQueue.h"
#include "journal/KRepJournalWriter.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"

namespace yq {

class KRepJournal {
  public:
    // The queue's ring (bytes; resident once capture has gone round it). Records are small since
    // a command's block goes by reference (an append takes 11 bytes): 4 MB hold about 150 ms of
    // an unpaced long match's records, twice what 8 MB held when blocks were copied into it.
    static constexpr size_t kDefaultQueueSize = size_t{4} << 20;
    static constexpr int kFlushMs = 100;
    static constexpr int kSyncMs = 500;
    // How far ahead of capture the consumer makes a fresh queue's pages resident (bytes): more
    // than capture queues between two pumps of a busy recording.
    static constexpr uint32_t kPopulateWindow = uint32_t{2} << 20;

    explicit KRepJournal(size_t queueSize = kDefaultQueueSize);
    KRepJournal(const KRepJournal&) = delete;
    KRepJournal& operator=(const KRepJournal&) = delete;

    // The journal's path for a temporary file: the path with the journal suffix.
    static std::string PathFor(const char* tempPath);
    // The name a journal's begin record gives its temporary file: the file name part of
    // `tempPath` (after the last '/' or '\'), so a recording moved to another folder still
    // matches its journal.
    static const char* TempNameOf(const char* tempPath);

    // Creates the journal of the recording whose temporary file is `tempPath` and writes, at
    // once and synced, the begin record (the header's first 41 bytes from `header`, `mark`). A
    // recording starts with empty tables, so every entry of its file follows as a record. False
    // (and the recording goes on without a journal) when the file cannot be written.
    bool Begin(const char* tempPath, const KRepHeader& header, uint8_t mark);
    // Producer side: whether records are being taken.
    bool Active() const { return active_; }

    // Producer. Each queues one record while Active().
    void String(uint16_t id, const char* bytes, size_t size);
    void NamedRef(uint16_t id, const KRepNamedRef& ref);
    void Point(uint16_t id, const KRepPackedPoint& point);
    // The command's block is not copied: the queue carries its address, and the consumer
    // reads the block when it writes the record. The block must therefore stay allocated and
    // unchanged until TakenRecords() has reached QueuedRecords() as of the return (the bank's
    // table that holds it is not emptied before; KRepRecordWriter waits for that).
    void Command(uint16_t id, const KRepCommand& command);
    void Append(int32_t group, uint16_t id);
    // A bank swap by capture. After a gap this is where the journal resumes: the tables are
    // capture's (strings, named references, the point table current after the swap), from
    // which the entries the gap lost are queued anew.
    void BankSwap(int32_t swapCount, bool pointsSwapped, const KRepStringDict& strings,
                  const KRepNamedRefDict& refs, const KRepPointDict& points);
    // Queues a group start when `group` differs from the group of the previous one; whether it
    // did. Inline: capture asks at every call, and nearly every time the group is the same.
    bool GroupStart(int32_t tick, int32_t group) {
        if (!active_ || group == lastGroup_) return false;
        QueueGroupStart(tick, group);
        return true;
    }
    void Mark(uint8_t mark);
    // The host stopped: queues the stop record and takes no more records.
    void Stop(int32_t lastTick);

    // Consumer. Writes what the queue holds; flushes and syncs when their interval is due; on
    // a fresh queue, makes its pages resident ahead of capture. Whether there was anything to
    // write.
    bool Pump();
    // Bytes the queue holds for the consumer to write (exact on the consumer's side, a moment's
    // view on the producer's).
    uint32_t Queued() const { return queue_.Used(); }
    // Consumer: writes everything and flushes now (before the writer writes a bank, so the
    // temporary file is never ahead of its journal).
    void Flush();
    // Consumer: writes everything, flushes and syncs now.
    void Sync();
    // Consumer, at the end of a recording: drains, then removes the journal (`remove`: the
    // replay file is complete; nothing is synced for a file about to go) or syncs and closes it
    // beside the kept temporary file.
    void Finish(bool remove);

    // Benchmark seam: while set, Begin creates no journal (recordings are made as without one).
    static void SetDisabledForTesting(bool disabled);

    // Gaps so far: the times capture found the queue full.
    uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
    // Producer side: records are being dropped since a gap, until the next resync.
    bool InGap() const { return gapOpen_; }
    // Test seam: the queue refuses the next `records` pushes as a full one would.
    void RefuseForTesting(int records) { refuseForTesting_ = records; }
    // Producer side: the records queued since Begin. Records leave the queue in
    // this order, so once FlushedRecords() reaches this count, every record queued so far is in
    // the journal file (what a killed process leaves behind).
    uint64_t QueuedRecords() const { return queuedRecords_; }
    // Any thread: the records of this recording the consumer has taken from the queue (written
    // or dropped), each with every byte it referred to read. Memory a record referred to may be
    // reused once this count (read with acquire) has passed the record.
    uint64_t TakenRecords() const { return takenRecordsSeen_.load(std::memory_order_acquire); }
    // Any thread: the records of this recording in the journal file as of the consumer's last
    // flush or sync.
    uint64_t FlushedRecords() const { return flushedRecords_.load(std::memory_order_acquire); }
    const std::string& Path() const { return writer_.Path(); }

  private:
    // Queues one record; false when it was dropped (a gap is open, or opens now).
    bool Push(const uint8_t* head, uint32_t headSize, const void* tail = nullptr,
              uint32_t tailSize = 0);
    // A record was dropped: the gap opens.
    void OpenGap();
    // During a gap: queues the gap record when it has not been queued yet and fits.
    void TryQueueGap();
    // Queues the resync at swap `swapCount` and the entries the gap lost, when all of them fit;
    // false (the gap stays open) otherwise.
    bool TryResync(int32_t swapCount, bool pointsSwapped, const KRepStringDict& strings,
                   const KRepNamedRefDict& refs, const KRepPointDict& points);
    bool WriteQueued();
    // GroupStart for a new group: it becomes the last one and its record is queued.
    void QueueGroupStart(int32_t tick, int32_t group);
    // Writes the appends gathered in run_ (one as an append record, more as a run) and
    // empties it.
    void WriteRun();
    // Writes the command record a reference in the queue (`queued`) names.
    void WriteCommand(const uint8_t* queued);
    // Consumer: one more record taken.
    void Taken();
    // Consumer, after a flush or a sync: what was written is in the file.
    void Flushed();

    KRepJournalQueue queue_;
    KRepJournalWriter writer_;
    // Producer only.
    bool active_ = false;
    int32_t lastGroup_ = -1;
    uint8_t mark_ = 0;
    // The gap: open since a push was dropped; its record queued; whether capture's point
    // table is a new one since it opened.
    bool gapOpen_ = false;
    bool gapQueued_ = false;
    bool pointsRestarted_ = false;
    // The highest id queued of the strings, the named references and capture's point table:
    // entries are interned with ids 1, 2, 3, ..., so a resync queues those above.
    uint16_t stringsQueued_ = 0;
    uint16_t refsQueued_ = 0;
    uint16_t pointsQueued_ = 0;
    int refuseForTesting_ = 0;
    std::atomic<uint64_t> refused_{0};
    uint64_t queuedRecords_ = 0;
    // Consumer only.
    bool dirty_ = false;
    bool unsynced_ = false;
    // Milliseconds of the monotonic clock (platform::MonotonicMs).
    int64_t lastFlush_ = 0;
    int64_t lastSync_ = 0;
    // Records queued that are in the writer's hands (an append run counts the appends it
    // stands for, so that FlushedRecords compares with QueuedRecords).
    uint64_t writtenRecords_ = 0;
    // The appends popped and not written yet, all of group runGroup_: a run record's body
    // whose ids (runIds_ of them) are in place, its head filled in when it is written.
    std::vector<uint8_t> run_;
    uint32_t runIds_ = 0;
    int32_t runGroup_ = 0;
    uint64_t takenRecords_ = 0;
    std::atomic<uint64_t> flushedRecords_{0};
    std::atomic<uint64_t> takenRecordsSeen_{0};
};

}  // namespace yq
