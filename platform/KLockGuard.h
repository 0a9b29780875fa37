// Holds a KCriticalSection for the lifetime of the guard.
#pragma once

#include "platform/KCriticalSection.h"

namespace yq::platform {

class KLockGuard {
  public:
    explicit KLockGuard(KCriticalSection& section) : section_(section) { section_.Enter(); }
    ~KLockGuard() { section_.Leave(); }
    KLockGuard(const KLockGuard&) = delete;
    KLockGuard& operator=(const KLockGuard&) = delete;

  private:
    KCriticalSection& section_;
};

}  // namespace yq::platform
