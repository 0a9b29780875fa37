#include "file/KRepWriteBehind.h"

#include <algorithm>
#include <new>

#include "platform/KLockGuard.h"
#include "platform/Thread.h"

namespace yq {

namespace {

// A wait wakes on every change; the timeout only bounds a wake the system lost.
constexpr int kWaitMs = 100;

}  // namespace

KRepWriteBehind::KRepWriteBehind(IFile* dst)
    : dst_(dst),
      ring_(new (std::nothrow) unsigned char[static_cast<size_t>(kSlots) * kSlotBytes]),
      slotBytes_(ring_ != nullptr ? kSlotBytes : kFallbackSlotBytes),
      slots_(ring_ != nullptr ? kSlots : 1) {}

KRepWriteBehind::~KRepWriteBehind() {
    Abandon();
}

unsigned char* KRepWriteBehind::Slot(int index) const {
    if (ring_ == nullptr) return const_cast<unsigned char*>(fallback_);
    return ring_.get() + static_cast<size_t>(index) * kSlotBytes;
}

unsigned char* KRepWriteBehind::Space(int* capacity) {
    const int left = slotBytes_ - fillUsed_;
    if (*capacity > left) *capacity = left;
    return Slot(fill_) + fillUsed_;
}

void KRepWriteBehind::Commit(int n) {
    if (ended_ || n <= 0) return;
    fillUsed_ += n;
    if (fillUsed_ >= slotBytes_) HandOver(true);
}

bool KRepWriteBehind::HaveHelper() {
    if (!helperTried_) {
        helperTried_ = true;
        helper_ = platform::StartHelperThread(&HelperMain, this);
    }
    return helper_ != nullptr;
}

void KRepWriteBehind::Queue(const unsigned char* data, int size, int slot) {
    while (queued_ == kQueue)
        changed_.Wait(lock_, kWaitMs);
    queue_[(queueHead_ + queued_) % kQueue] = Pending{data, size, slot};
    ++queued_;
    changed_.WakeAll();
}

void KRepWriteBehind::HandOver(bool mayStartHelper) {
    // Without a ring the one small slot is written here: a helper would only take turns with it.
    if (!(mayStartHelper && slots_ > 1 && HaveHelper()) && helper_ == nullptr) {
        if (dst_ == nullptr || dst_->Write(Slot(fill_), fillUsed_, 1) != 1) {
            platform::KLockGuard guard(lock_);
            failed_ = true;
        }
        fillUsed_ = 0;
        return;
    }
    platform::KLockGuard guard(lock_);
    Queue(Slot(fill_), fillUsed_, fill_);
    ++waiting_;
    // The next slot to fill is free once the helper has written it.
    while (waiting_ == slots_)
        changed_.Wait(lock_, kWaitMs);
    fill_ = (head_ + waiting_) % slots_;
    fillUsed_ = 0;
}

void KRepWriteBehind::WriteBorrowed(const unsigned char* data, int size) {
    if (ended_ || data == nullptr || size <= 0) return;
    // What the slot being filled holds goes first.
    if (fillUsed_ > 0) HandOver(true);
    if (!HaveHelper()) {
        // In the helper's steps, so that the file sees the same writes either way.
        for (int at = 0; at < size; at += kSlotBytes) {
            const int step = std::min(size - at, kSlotBytes);
            if (dst_ == nullptr || dst_->Write(data + at, step, 1) != 1) {
                platform::KLockGuard guard(lock_);
                failed_ = true;
            }
        }
        return;
    }
    platform::KLockGuard guard(lock_);
    Queue(data, size, -1);
}

void KRepWriteBehind::HelperMain(void* self) {
    static_cast<KRepWriteBehind*>(self)->WriteSlots();
}

void KRepWriteBehind::WriteSlots() {
    platform::KLockGuard guard(lock_);
    for (;;) {
        while (queued_ == 0 && !closing_ && !abandon_)
            changed_.Wait(lock_, kWaitMs);
        if (abandon_ || queued_ == 0) return;
        Pending& next = queue_[queueHead_];
        // A borrowed run goes a slot's worth at a time, so that an abandon waits no longer
        // than for one slot.
        const int step = std::min(next.size, kSlotBytes);
        const unsigned char* data = next.data;
        // The caller fills only slots outside head_ .. head_ + waiting_ - 1 and leaves borrowed
        // bytes alone until the end, so these are read without the lock.
        lock_.Leave();
        const bool wrote = dst_ != nullptr && dst_->Write(data, step, 1) == 1;
        lock_.Enter();
        if (!wrote) failed_ = true;
        if (step < next.size) {
            next.data += step;
            next.size -= step;
            continue;
        }
        const int slot = next.slot;
        queueHead_ = (queueHead_ + 1) % kQueue;
        --queued_;
        if (slot >= 0) {
            head_ = (head_ + 1) % slots_;
            --waiting_;
        }
        changed_.WakeAll();
    }
}

void KRepWriteBehind::EndHelper(bool abandon) {
    if (helper_ == nullptr) return;
    {
        platform::KLockGuard guard(lock_);
        closing_ = true;
        if (abandon) abandon_ = true;
        changed_.WakeAll();
    }
    platform::WaitForThread(helper_);
    platform::CloseThread(helper_);
    helper_ = nullptr;
}

bool KRepWriteBehind::Finish() {
    if (!ended_) {
        if (fillUsed_ > 0) HandOver(false);
        EndHelper(false);
        ended_ = true;
    }
    platform::KLockGuard guard(lock_);
    return !failed_;
}

void KRepWriteBehind::Abandon() {
    if (ended_) return;
    EndHelper(true);
    ended_ = true;
}

}  // namespace yq
