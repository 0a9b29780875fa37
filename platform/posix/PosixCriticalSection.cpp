/*
 * A lock over a pthread mutex with default attributes, so a thread must not Enter again before it
 * calls Leave.
 */
#include "platform/KCriticalSection.h"

namespace yq::platform {

KCriticalSection::KCriticalSection() {
    pthread_mutex_init(&mutex_, nullptr);
}
KCriticalSection::~KCriticalSection() {
    pthread_mutex_destroy(&mutex_);
}
void KCriticalSection::Enter() {
    pthread_mutex_lock(&mutex_);
}
void KCriticalSection::Leave() {
    pthread_mutex_unlock(&mutex_);
}

}  // namespace yq::platform
