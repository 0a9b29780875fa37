#include "record/KRepJournalPump.h"

#include "core/KRepWorker.h"
#include "platform/KLockGuard.h"
#include "platform/Thread.h"

namespace yq {

namespace {

using Worker = KRepWorker<KRepJournalPump, &KRepJournalPump::Loop>;

std::atomic<bool> g_held{false};

}  // namespace

bool KRepJournalPump::Start() {
    {
        platform::KLockGuard guard(lock_);
        stop_ = false;
    }
    running_ = Worker::Start(this);
    return running_;
}

void KRepJournalPump::Stop() {
    if (!running_) return;
    {
        platform::KLockGuard guard(lock_);
        stop_ = true;
        wake_.WakeAll();
    }
    // The stop waits for the thread to drain the queue: not at a priority that may starve.
    platform::RaiseThreadToNormal(Worker::Handle());
    Worker::Wait();
    Worker::Close();
    running_ = false;
}

void KRepJournalPump::KeepPace() {
    // Capture runs only while the recording does, and the pump is stopped only after the stop
    // (or the release) has ended capture: the thread is there throughout.
    if (running_ && journal_.Queued() >= kBehindBytes)
        platform::RaiseThreadToNormal(Worker::Handle());
}

void KRepJournalPump::WaitForTaken(uint64_t records) {
    if (journal_.TakenRecords() >= records) return;
    if (!running_) {
        // The caller is the consumer: a drain takes every record queued so far.
        while (journal_.TakenRecords() < records && journal_.Pump()) {
        }
        return;
    }
    hurry_.store(true, std::memory_order_release);
    platform::RaiseThreadToNormal(Worker::Handle());
    platform::KLockGuard guard(lock_);
    wake_.WakeAll();
    // The pump drains until Stop, and only the writer's side stops it: the count is reached.
    while (journal_.TakenRecords() < records)
        taken_.Wait(lock_, kIdleMs);
    hurry_.store(false, std::memory_order_release);
}

void KRepJournalPump::HoldForTesting(bool hold) {
    g_held.store(hold, std::memory_order_relaxed);
}

void KRepJournalPump::Loop() {
    for (;;) {
        avoided_.KeepCurrentThreadOff();
        priority_.Follow([this] {
            return hurry_.load(std::memory_order_acquire) || journal_.Queued() >= kBehindBytes;
        });
        if (!g_held.load(std::memory_order_relaxed) || hurry_.load(std::memory_order_acquire))
            journal_.Pump();
        platform::KLockGuard guard(lock_);
        if (hurry_.load(std::memory_order_acquire)) {
            // A writer waits for what this drain took; it may have come during the drain, so
            // the pump drains once more at once rather than after a pause.
            taken_.WakeAll();
            continue;
        }
        if (stop_) return;
        // The queue is drained in batches, kIdleMs apart, busy or not. A pump that came back at
        // once would read each ring line while capture is still writing records into it, and
        // every such read moves the line to this core and back: on the capture thread that
        // cost more than writing the records. kIdleMs of records is far below the ring's size.
        wake_.Wait(lock_, kIdleMs);
        if (stop_) return;
    }
}

}  // namespace yq
