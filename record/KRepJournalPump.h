// The thread that drains a recording's journal (KRepJournal::Pump) while the recording runs, so
// that journal records keep reaching the journal file, and its flushes and syncs keep their
// pace, while the writer spends its time on a bank or on deflating. One at a time; started and
// stopped by the writer's side (KRepRecordWriter).
//
// Threads. While the pump runs it is the journal's only consumer; Stop returns once its thread
// has ended, and the consumer calls are the caller's again from then on.
#pragma once

#include <atomic>
#include <cstdint>

#include "journal/KRepJournal.h"
#include "platform/KAvoidedProcessor.h"
#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"
#include "record/KRepHelperPriority.h"

namespace yq {

class KRepJournalPump {
  public:
    // How long the pump sleeps after each drain, in milliseconds.
    static constexpr int kIdleMs = 2;
    // From this many queued bytes on the pump is behind and runs at normal priority
    // (KRepHelperPriority): a second or more of a realistic session's journal, and a small
    // part of the queue, so the journal keeps its pace and the queue its room.
    static constexpr uint32_t kBehindBytes = 512 * 1024;

    // The pump thread keeps off the processor `avoided` names, followed at each wake-up.
    KRepJournalPump(KRepJournal& journal, const platform::KAvoidedProcessor& avoided)
        : journal_(journal), avoided_(avoided) {}
    KRepJournalPump(const KRepJournalPump&) = delete;
    KRepJournalPump& operator=(const KRepJournalPump&) = delete;

    // Starts the thread; false (and the caller pumps the journal itself) when it could not be
    // started.
    bool Start();
    // Whether a pump thread runs (from Start until Stop).
    bool Running() const { return running_; }
    // Ends the thread and waits for it. Nothing when none runs.
    void Stop();

    // Producer's side (capture, while the recording runs): brings the pump thread back to
    // normal priority when the queue holds kBehindBytes or more.
    void KeepPace();

    // Writer's side: returns once the journal's consumer has taken `records` records
    // (KRepJournal::TakenRecords), so that the memory they refer to may be reused. The pump
    // thread is woken and runs at normal priority meanwhile; without one, the caller drains
    // the journal itself. Ends for any count up to the journal's QueuedRecords() as of the call.
    void WaitForTaken(uint64_t records);

    // The thread's work: pumps until Stop.
    void Loop();

    // Test seam: while held, the pump thread drains only when a writer waits in WaitForTaken
    // (the stop's drain is the writer's), so that records pile up in the queue.
    static void HoldForTesting(bool hold);

  private:
    KRepJournal& journal_;
    const platform::KAvoidedProcessor& avoided_;
    // Host's or writer's side only.
    bool running_ = false;
    platform::KCriticalSection lock_;
    platform::KCondVar wake_;
    bool stop_ = false;  // under lock_
    // A writer waits in WaitForTaken: the pump drains without pausing and at normal priority,
    // and wakes `taken_` after each drain.
    std::atomic<bool> hurry_{false};
    platform::KCondVar taken_;
    // The pump thread's own.
    KRepHelperPriority priority_;
};

}  // namespace yq
