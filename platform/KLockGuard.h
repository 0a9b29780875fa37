// Holds a KCriticalSection for the lifetime of the guard. Given a null pointer it holds
// nothing, for code that takes a lock only in some states.
#pragma once

#include "platform/KCriticalSection.h"

namespace yq::platform {

class KLockGuard {
  public:
    explicit KLockGuard(KCriticalSection& section) : section_(&section) { section_->Enter(); }
    explicit KLockGuard(KCriticalSection* section) : section_(section) {
        if (section_ != nullptr) section_->Enter();
    }
    ~KLockGuard() {
        if (section_ != nullptr) section_->Leave();
    }
    KLockGuard(const KLockGuard&) = delete;
    KLockGuard& operator=(const KLockGuard&) = delete;

  private:
    KCriticalSection* section_;
};

}  // namespace yq::platform
