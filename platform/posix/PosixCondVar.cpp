/*
 * Timed waiting and broadcast over a pthread condition; the constructor picks the monotonic clock
 * and Wait computes its absolute deadline from that same clock, so a change of the system time
 * neither cuts a wait short nor stretches it.
 */
#include <cerrno>
#include <ctime>

#include "platform/KCondVar.h"

namespace yq::platform {

KCondVar::KCondVar() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
}

KCondVar::~KCondVar() {
    pthread_cond_destroy(&condition_);
}

bool KCondVar::Wait(KCriticalSection& section, int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second: 1500 ms from .700 s gives 1200000000 ns, carried to one
    // more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // Only a timeout gives false; a spurious wakeup gives true, so the caller must check its
    // condition again.
    return pthread_cond_timedwait(&condition_, section.Native(), &deadline) != ETIMEDOUT;
}

void KCondVar::WakeAll() {
    pthread_cond_broadcast(&condition_);
}

}  // namespace yq::platform
