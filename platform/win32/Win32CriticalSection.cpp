// Win32 backend of the lock: a CRITICAL_SECTION kept in the storage that the header reserves.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/KCriticalSection.h"

namespace yq::platform {

CRITICAL_SECTION* KCriticalSection::Native() {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(section_));
}

KCriticalSection::KCriticalSection() {
    static_assert(sizeof(section_) >= sizeof(CRITICAL_SECTION), "storage too small");
    static_assert(alignof(CRITICAL_SECTION) <= alignof(void*), "storage misaligned");
    InitializeCriticalSection(new (section_) CRITICAL_SECTION);
}

KCriticalSection::~KCriticalSection() {
    DeleteCriticalSection(Native());
}

void KCriticalSection::Enter() {
    EnterCriticalSection(Native());
}

void KCriticalSection::Leave() {
    LeaveCriticalSection(Native());
}

}  // namespace yq::platform
