// A critical section: a non-recursive lock that guards one value. Initialised by the
// constructor, deleted by the destructor.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace yq::platform {

class KCriticalSection {
  public:
    KCriticalSection();
    ~KCriticalSection();
    KCriticalSection(const KCriticalSection&) = delete;
    KCriticalSection& operator=(const KCriticalSection&) = delete;

    void Enter();
    void Leave();

  private:
#if defined(_WIN32)
    CRITICAL_SECTION section_;
#else
    pthread_mutex_t mutex_;
#endif
};

}  // namespace yq::platform
