// A condition variable that waits on a KCriticalSection: one thread changes a value under the
// section and wakes the others; a waiter holds the section, and Wait leaves it while it sleeps
// and enters it again before it returns. Initialised by the constructor, deleted by the
// destructor. A wait may also return without a wake (the operating system allows it), so a
// waiter tests its value again in a loop.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "platform/KCriticalSection.h"

namespace yq::platform {

class KCondVar {
  public:
    KCondVar();
    ~KCondVar();
    KCondVar(const KCondVar&) = delete;
    KCondVar& operator=(const KCondVar&) = delete;

    // The caller holds `section`. Sleeps until a wake or until `milliseconds` (0 or more) have
    // passed. False when the time ran out, true otherwise (a wake, or none at all).
    bool Wait(KCriticalSection& section, int milliseconds);
    // Wakes every thread waiting now.
    void WakeAll();

  private:
#if defined(_WIN32)
    // Room for a Win32 CONDITION_VARIABLE (one pointer), as KCriticalSection keeps its section.
    alignas(void*) unsigned char condition_[sizeof(void*)];
#else
    // Timed waits measure on the monotonic clock, so a change of the wall clock neither ends
    // them early nor makes them last.
    pthread_cond_t condition_;
#endif
};

}  // namespace yq::platform
