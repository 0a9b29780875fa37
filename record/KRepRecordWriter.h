// The recorder's writer: the thread that appends every bank handed over to the unpacked replay
// file, deflates the file as it grows while no bank waits (KRepPackAhead), and, at the stop,
// completes the file and packs it; and the hand-over of banks to it.
//
// Threads. The writer works only on the banks and point tables handed to it (KRepBankQueue),
// and, when it finishes a file, on the string and named-reference tables under TablesLock().
// The journal is drained on a thread of its own while the recording runs (KRepJournalPump).
// Everything else here is called from the host's thread.
//
// Hand-over: capture appends each full bank to the queue and goes on at once; only when
// MaxWaiting() banks already wait for the writer does a hand-over wait until the writer has
// written the oldest. The stop's hand-over never waits. Every hand-over and every bank
// written wakes the other side (KRepCore::WakeWorker).
//
// The core's flag B is the finish request: 0, kFinishAndPack or kFinishKeepTemp (raised by the
// stop and the release, lowered by the writer when the file is complete). Flag A stays 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/KRepCore.h"
#include "file/KRepPackAhead.h"
#include "journal/KRepJournal.h"
#include "platform/KAvoidedProcessor.h"
#include "platform/KCriticalSection.h"
#include "record/KRepBankQueue.h"
#include "record/KRepHelperPriority.h"
#include "record/KRepJournalPump.h"

namespace yq {

class KRepRecordWriter {
  public:
    // Values of the finish request: finish the file and pack it; finish it but keep only the
    // unpacked temporary file (the recorder is being released).
    static constexpr int kFinishAndPack = 1;
    static constexpr int kFinishKeepTemp = 2;
    static constexpr int kFinalPathSize = 260;  // terminator included

    // Writes the banks handed over from `core`, whose every bank gets room for
    // `commandsPerBank` commands; `swapCount` is the number of banks handed over so far, kept
    // by the recorder; `journal` is the recording's journal, which the writer's side writes,
    // flushes and syncs, and removes with the temporary file. All outlive the writer.
    KRepRecordWriter(KRepCore& core, int32_t& swapCount, KRepJournal& journal, int commandsPerBank);
    KRepRecordWriter(const KRepRecordWriter&) = delete;
    KRepRecordWriter& operator=(const KRepRecordWriter&) = delete;

    // Starts the writer thread, with the file's side file for packing ahead; false when the
    // thread could not be started.
    bool Start();
    // A writer thread was started and is not closed yet (it may have returned).
    static bool Started();
    // The writer thread is still running.
    static bool Running();
    // Waits for the writer thread to end and closes it. Nothing when none was started.
    static void WaitAndClose();

    // Hands the current bank (and, every third time or when `ending`, the current point table)
    // to the writer and makes empty tables current; ++swapCount. False, nothing handed over,
    // when no writer is running to take it. `waited` (optional) tells whether MaxWaiting()
    // banks were waiting already, so that this call waited for the writer to write one; the
    // stop's hand-over (`ending`) never waits. The stop raises the finish request afterwards.
    bool Swap(bool ending, bool* waited = nullptr);
    // How many handed banks may wait for the writer before capture's hand-over waits: 1 to
    // KRepBankQueue::kMaxWaitingLimit (values outside are clamped), kDefaultMaxWaiting until
    // set. Set while no recording runs.
    void SetMaxWaiting(int banks);
    int MaxWaiting() const { return maxWaiting_; }
    // Empties the queue and the pool's tables; no writer runs (part of the recorder's reset).
    void ResetQueue() { queue_.Reset(); }
    int FinishRequested() { return core_.GetFlagB(); }
    // Whether a capture hand-over waits for the writer right now (any thread may ask).
    bool CaptureWaiting() const { return captureWaiting_.load(std::memory_order_acquire); }

    // The steps of the last finish, for measuring where a stop's time goes: when each was
    // reached (steady-clock nanoseconds; 0 when not reached), and how much of the file was
    // left to deflate when the writer took up the finish. Read once the state is idle.
    enum StopStep {
        kStopRequested,     // the finish request was raised
        kStopLoopLeft,      // every bank handed before the stop is written
        kStopEndWritten,    // the last bank, the tables and the header are written
        kStopPacked,        // the packed file is in place
        kStopIdle,          // the state is idle
        kStopFilesRemoved,  // the journal and the temporary files are gone
        kStopSteps
    };
    static int64_t StopStepNs(StopStep step);
    static int64_t StopBacklogBytes();

    // Test seam: while held, the writer writes no handed bank (it still drains the journal and
    // deflates), so that banks pile up in the queue.
    static void HoldBanksForTesting(bool hold);
    // Test seam: while held, a writer whose stop has packed the file and returned the state to
    // idle waits before it removes the journal and the temporary files.
    static void HoldRemovalForTesting(bool hold);
    // 0 lowers the request; a request brings the writer thread back to normal priority.
    void RequestFinish(int finish);
    // Capture, at the start of a frame group: brings the journal's pump back to normal
    // priority when it is behind (KRepJournalPump::KeepPace).
    void KeepJournalPace() { pump_.KeepPace(); }
    // Capture, on every recorded call: the writer, the journal's pump and the stop's deflate
    // helpers keep off the processor capture runs on (platform::KAvoidedProcessor), read every
    // few calls and at each hand-over.
    void NoteCaptureCall() { avoided_.Sample(); }

    // Where kFinishAndPack packs the file; a path that does not fit is refused (false).
    bool SetFinalPath(const char* path);
    const char* FinalPath() const { return finalPath_; }
    void ClearFinalPath();

    // Guards the string and named-reference tables while the writer finishes a file: the
    // writer holds it while it writes either table, capture while it interns during the stop.
    platform::KCriticalSection& TablesLock() { return tablesLock_; }

    // The writer thread's work: writes each bank handed over until the finish request, then
    // finishes the file, packs it to FinalPath() (kFinishAndPack) and returns the state to idle.
    void Loop();

  private:
    // Waits until fewer than MaxWaiting() banks wait; false when no writer is running to take
    // them.
    bool WaitForRoom();
    // The writer's work is behind: a bank waits, capture waits for room, or a finish is
    // requested. The writer thread then runs at normal priority (KRepHelperPriority).
    bool Behind();
    // Writes a bank of the queue and gives its tables back.
    void WriteHanded(const KRepBankQueue::Handed& bank);

    KRepCore& core_;
    int32_t& swapCount_;
    KRepJournal& journal_;
    // Published by capture, followed by the writer, the pump and the stop's helpers.
    platform::KAvoidedProcessor avoided_;
    KRepBankQueue queue_;
    KRepJournalPump pump_;
    int maxWaiting_ = KRepBankQueue::kDefaultMaxWaiting;
    std::atomic<bool> captureWaiting_{false};
    char finalPath_[kFinalPathSize] = {};
    // The file deflated as it grows, so that the stop packs only its end; the writer thread's
    // once started. Without it (no side file could be made) the stop packs the whole file.
    KRepPackAhead ahead_;
    platform::KCriticalSection tablesLock_;
    // The writer thread's own: below normal while no bank waits, no stop or capture waits for
    // it, and deflating ahead is at most kPackBehindBytes behind.
    KRepHelperPriority priority_;
};

}  // namespace yq
