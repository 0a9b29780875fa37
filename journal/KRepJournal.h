// The journal of one recording at a time: the capture side hands records to a bounded queue
// (never waiting, never allocating), the writer thread drains it into the journal file beside
// the temporary file, flushing at least every kFlushMs and syncing to disk at least every
// kSyncMs while the recording runs. Layout: KRepJournalFormat.h.
//
// Threads. Begin runs on the host's thread before the writer thread starts; the producer calls
// (String .. Stop) run on the host's thread; Pump, Flush, Sync and Finish on one consumer thread
// at a time: the recorder's journal pump while the recording runs, its writer thread before and
// after that (or the host's thread once no writer runs). When the queue is full the producer stops
// for the rest of the recording: the writer then writes a gap record after the last record it got,
// which is where a recovery ends. Refused() counts these gaps over the object's life.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/KRepHeader.h"
#include "journal/KRepJournalQueue.h"
#include "journal/KRepJournalWriter.h"
#include "model/KRepCommand.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"

namespace yq {

class KRepJournal {
  public:
    static constexpr size_t kDefaultQueueSize = size_t{8} << 20;
    static constexpr int kFlushMs = 100;
    static constexpr int kSyncMs = 500;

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
    void Command(uint16_t id, const KRepCommand& command);
    void Append(int32_t group, uint16_t id);
    void BankSwap(int32_t swapCount, bool pointsSwapped);
    // Queues a group start when `group` differs from the group of the previous one.
    void GroupStart(int32_t tick, int32_t group);
    void Mark(uint8_t mark);
    // The host stopped: queues the stop record and takes no more records.
    void Stop(int32_t lastTick);

    // Consumer. Writes what the queue holds; flushes and syncs when their interval is due.
    // Whether there was anything to write.
    bool Pump();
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

    // Gaps so far: recordings whose capture found the queue full.
    uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
    const std::string& Path() const { return writer_.Path(); }

  private:
    void Push(const uint8_t* head, uint32_t headSize, const void* tail = nullptr,
              uint32_t tailSize = 0);
    bool WriteQueued();

    KRepJournalQueue queue_;
    KRepJournalWriter writer_;
    // Producer only.
    bool active_ = false;
    int32_t lastGroup_ = -1;
    uint8_t mark_ = 0;
    // Set by the producer when a push was refused; read by the consumer.
    std::atomic<bool> gap_{false};
    std::atomic<uint64_t> refused_{0};
    // Consumer only.
    bool gapWritten_ = false;
    bool dirty_ = false;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point lastFlush_;
    std::chrono::steady_clock::time_point lastSync_;
    std::vector<uint8_t> record_;
};

}  // namespace yq
