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
        const bool wrote = journal_.Pump();
        platform::KLockGuard guard(lock_);
        if (stop_) return;
        // A busy queue is drained again at once; an idle one is looked at every kIdleMs.
        if (!wrote) wake_.Wait(lock_, kIdleMs);
        if (stop_) return;
    }
}

}  // namespace yq
