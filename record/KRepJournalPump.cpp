#include "record/KRepJournalPump.h"

#include "core/KRepWorker.h"
#include "platform/KLockGuard.h"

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
    Worker::Wait();
    Worker::Close();
    running_ = false;
}

void KRepJournalPump::Loop() {
    for (;;) {
        const bool wrote = journal_.Pump();
        platform::KLockGuard guard(lock_);
        if (stop_) return;
        // A busy queue is drained again at once; an idle one is looked at every kIdleMs.
        if (!wrote) wake_.Wait(lock_, kIdleMs);
        if (stop_) return;
    }
}

}  // namespace yq
