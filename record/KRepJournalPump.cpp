#include "record/KRepJournalPump.h"

#include "core/KRepWorker.h"
#include "platform/KLockGuard.h"
#include "platform/Thread.h"

namespace yq {

namespace {

using Worker = KRepWorker<KRepJournalPump, &KRepJournalPump::Loop>;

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

void KRepJournalPump::Loop() {
    for (;;) {
        priority_.Follow([this] { return journal_.Queued() >= kBehindBytes; });
        journal_.Pump();
        platform::KLockGuard guard(lock_);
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
