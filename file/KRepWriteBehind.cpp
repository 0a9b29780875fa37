#include "file/KRepWriteBehind.h"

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

void KRepWriteBehind::HandOver(bool mayStartHelper) {
    if (mayStartHelper && !helperTried_ && slots_ > 1) {
        helperTried_ = true;
        helper_ = platform::StartHelperThread(&HelperMain, this);
    }
    if (helper_ == nullptr) {
        if (dst_ == nullptr || dst_->Write(Slot(fill_), fillUsed_, 1) != 1) {
            platform::KLockGuard guard(lock_);
            failed_ = true;
        }
        fillUsed_ = 0;
        return;
    }
    platform::KLockGuard guard(lock_);
    sizes_[fill_] = fillUsed_;
    ++waiting_;
    changed_.WakeAll();
    // The next slot to fill is free once the helper has written it.
    while (waiting_ == slots_)
        changed_.Wait(lock_, kWaitMs);
    fill_ = (head_ + waiting_) % slots_;
    fillUsed_ = 0;
}

void KRepWriteBehind::HelperMain(void* self) {
    static_cast<KRepWriteBehind*>(self)->WriteSlots();
}

void KRepWriteBehind::WriteSlots() {
    platform::KLockGuard guard(lock_);
    for (;;) {
        while (waiting_ == 0 && !closing_ && !abandon_)
            changed_.Wait(lock_, kWaitMs);
        if (abandon_ || waiting_ == 0) return;
        const int slot = head_;
        const int size = sizes_[slot];
        // The caller fills only slots outside head_ .. head_ + waiting_ - 1, so this one is
        // read without the lock.
        lock_.Leave();
        const bool wrote = dst_ != nullptr && dst_->Write(Slot(slot), size, 1) == 1;
        lock_.Enter();
        if (!wrote) failed_ = true;
        head_ = (head_ + 1) % slots_;
        --waiting_;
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
