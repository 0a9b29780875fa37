// A critical section: a lock that guards one value. Initialised by the constructor, deleted by
// the destructor. Never entered twice by one thread: the Win32 section would allow it, the
// POSIX mutex would deadlock.
#pragma once

#if defined(_WIN32)
struct _RTL_CRITICAL_SECTION;  // CRITICAL_SECTION, without windows.h
#else
#include <pthread.h>
#endif

namespace yq::platform {

class KCondVar;

class KCriticalSection {
  public:
    KCriticalSection();
    ~KCriticalSection();
    KCriticalSection(const KCriticalSection&) = delete;
    KCriticalSection& operator=(const KCriticalSection&) = delete;

    void Enter();
    void Leave();

  private:
    friend class KCondVar;  // sleeps on the native lock

#if defined(_WIN32)
    _RTL_CRITICAL_SECTION* Native();
#else
    pthread_mutex_t* Native() {
        return &mutex_;
    }
#endif

#if defined(_WIN32)
    // Room for a Win32 CRITICAL_SECTION (24 bytes on 32-bit Windows, 40 on 64-bit), so that
    // windows.h and its macros stay out of every header of the module. The backend checks the
    // size and alignment at compile time.
    alignas(void*) unsigned char section_[sizeof(void*) == 4 ? 24 : 40];
#else
    pthread_mutex_t mutex_;
#endif
};

}  // namespace yq::platform
