// Win32 backend of the condition variable: a CONDITION_VARIABLE kept in the storage that the
// header reserves, slept on with the critical section it is given.
// Condition variables came with Windows Vista (0x0600); older targets do not declare them.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/KCondVar.h"

namespace yq::platform {

namespace {

CONDITION_VARIABLE* Condition(unsigned char* storage) {
    return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

}  // namespace

KCondVar::KCondVar() {
    static_assert(sizeof(condition_) >= sizeof(CONDITION_VARIABLE), "storage too small");
    static_assert(alignof(CONDITION_VARIABLE) <= alignof(void*), "storage misaligned");
    InitializeConditionVariable(new (condition_) CONDITION_VARIABLE);
}

// A Win32 condition variable holds no resource: nothing to delete.
KCondVar::~KCondVar() = default;

bool KCondVar::Wait(KCriticalSection& section, int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    if (SleepConditionVariableCS(Condition(condition_), section.Native(),
                                 static_cast<DWORD>(milliseconds))) {
        return true;
    }
    return GetLastError() != ERROR_TIMEOUT;
}

void KCondVar::WakeAll() {
    WakeAllConditionVariable(Condition(condition_));
}

}  // namespace yq::platform
