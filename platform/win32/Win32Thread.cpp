// Win32 backend of the worker-thread layer: CreateThread with default attributes, the exit code
// read with GetExitCodeThread (STILL_ACTIVE, 259, while the thread runs), WaitForSingleObject
// without a time limit, CloseHandle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/Thread.h"

namespace yq::platform {

static_assert(kThreadStillActive == STILL_ACTIVE, "the still-running code is the system's");

struct ThreadHandle {
    HANDLE thread = nullptr;
    ThreadEntry entry = nullptr;   // a worker thread's entry
    HelperEntry helper = nullptr;  // a helper thread's entry and argument
    void* context = nullptr;
    // Set below normal priority by the thread and not raised since.
    std::atomic<bool> below{false};
    // The thread's own: the processors it may run on (the process's affinity mask, read at its
    // start; 0 when unknown), the one it avoids (-1: none), whether the system refused once.
    DWORD_PTR allowed = 0;
    int avoided = -1;
    bool affinityRefused = false;
    // What the module thread that started this one avoided then (-1: none, or not started by
    // one): the new thread avoids it too from its start, as a Linux thread inherits it.
    int startersAvoided = -1;
};

namespace {

std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failAffinity{false};
std::atomic<ThreadStartedHook> g_startedHook{nullptr};

// The handle of the thread running, for the priority calls; null on threads the module did not
// start.
thread_local ThreadHandle* t_self = nullptr;

// A new thread's affinity is the process's mask whoever started it.
void ReadAllowed(ThreadHandle* handle) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) handle->allowed = process;
}

int CountProcessors(DWORD_PTR mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

bool KeepOff(ThreadHandle* self, int processor);

// A thread reads its entry (and a helper its argument) from its handle, which the module closes
// only once the thread has ended.
DWORD WINAPI ThreadMain(LPVOID parameter) {
    auto* handle = static_cast<ThreadHandle*>(parameter);
    t_self = handle;
    ReadAllowed(handle);
    if (handle->startersAvoided >= 0) KeepOff(handle, handle->startersAvoided);
    uint32_t code = handle->entry();
    // An entry that returns the still-active code itself would look alive for ever.
    return code == kThreadStillActive ? 0 : code;
}

DWORD WINAPI HelperMain(LPVOID parameter) {
    auto* handle = static_cast<ThreadHandle*>(parameter);
    t_self = handle;
    ReadAllowed(handle);
    if (handle->startersAvoided >= 0) KeepOff(handle, handle->startersAvoided);
    handle->helper(handle->context);
    return 0;
}

}  // namespace

ThreadHandle* StartThread(ThreadEntry entry, uint32_t* threadId) {
    if (entry == nullptr || g_failStart.load()) return nullptr;
    auto* handle = new (std::nothrow) ThreadHandle;
    if (handle == nullptr) return nullptr;
    handle->entry = entry;
    if (t_self != nullptr) handle->startersAvoided = t_self->avoided;
    DWORD id = 0;
    handle->thread = CreateThread(nullptr, 0, ThreadMain, handle, 0, &id);
    if (handle->thread == nullptr) {
        delete handle;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    if (ThreadStartedHook hook = g_startedHook.load()) hook(handle);
    return handle;
}

ThreadHandle* StartHelperThread(HelperEntry entry, void* context) {
    if (entry == nullptr || g_failStart.load()) return nullptr;
    auto* handle = new (std::nothrow) ThreadHandle;
    if (handle == nullptr) return nullptr;
    handle->helper = entry;
    handle->context = context;
    if (t_self != nullptr) handle->startersAvoided = t_self->avoided;
    handle->thread = CreateThread(nullptr, 0, HelperMain, handle, 0, nullptr);
    if (handle->thread == nullptr) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void YieldToWaitingThreads() {
    SwitchToThread();
}

int UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    const int count = GetProcessAffinityMask(GetCurrentProcess(), &process, &system)
                          ? CountProcessors(process)
                          : 0;
    if (count > 0) return count;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool GetThreadExitCode(ThreadHandle* thread, uint32_t* code) {
    if (thread == nullptr || code == nullptr) return false;
    DWORD exitCode = 0;
    if (!GetExitCodeThread(thread->thread, &exitCode)) return false;
    *code = exitCode;
    return true;
}

void WaitForThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->thread, INFINITE);
}

void CloseThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->thread);
    delete thread;
}

bool SetCurrentThreadBelowNormal(bool below) {
    ThreadHandle* self = t_self;
    if (self == nullptr) return false;
    if (!below) {
        // Also when `below` reads false: another thread's raise may have crossed this thread's
        // lowering, so the priority is set again rather than trusted.
        self->below.store(false, std::memory_order_release);
        return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL) != 0;
    }
    if (self->below.load(std::memory_order_acquire)) return true;
    // Raised before the priority changes, so that a raise from another thread from here on
    // restores it.
    self->below.store(true, std::memory_order_release);
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0) return true;
    self->below.store(false, std::memory_order_release);
    return false;
}

bool SetCurrentThreadShortSlices(bool) {
    // Windows lets no thread choose its quantum.
    return false;
}

bool CurrentThreadBelowNormal() {
    const ThreadHandle* self = t_self;
    return self != nullptr && self->below.load(std::memory_order_acquire);
}

void RaiseThreadToNormal(ThreadHandle* thread) {
    if (thread == nullptr || !thread->below.exchange(false, std::memory_order_acq_rel)) return;
    SetThreadPriority(thread->thread, THREAD_PRIORITY_NORMAL);
}

int CurrentProcessor() {
    // The number within the thread's processor group; a 32-bit process sees one group.
    return static_cast<int>(GetCurrentProcessorNumber());
}

bool KeepCurrentThreadOffProcessor(int processor) {
    return KeepOff(t_self, processor);
}

namespace {

bool KeepOff(ThreadHandle* self, int processor) {
    if (self == nullptr || self->allowed == 0) return false;
    constexpr int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    const DWORD_PTR bit = processor >= 0 && processor < kMaskBits ? DWORD_PTR{1} << processor : 0;
    const bool avoidable = (self->allowed & bit) != 0 && CountProcessors(self->allowed) >= 2;
    const int wanted = avoidable ? processor : -1;
    if (wanted == self->avoided) return avoidable || processor < 0;
    if (self->affinityRefused) return false;
    const DWORD_PTR mask = avoidable ? self->allowed & ~bit : self->allowed;
    if (g_failAffinity.load() || SetThreadAffinityMask(GetCurrentThread(), mask) == 0) {
        // Left as it was; not asked again.
        self->affinityRefused = true;
        return false;
    }
    self->avoided = wanted;
    return avoidable || processor < 0;
}

}  // namespace

int CurrentThreadAvoidedProcessor() {
    const ThreadHandle* self = t_self;
    return self != nullptr ? self->avoided : -1;
}

bool CurrentThreadMayRunOn(int processor) {
    constexpr int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    if (processor < 0 || processor >= kMaskBits) return false;
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
    // Windows reports a thread's mask only as the previous one when a new one is set: set the
    // process's (which includes it) and put it straight back.
    const DWORD_PTR mask = SetThreadAffinityMask(GetCurrentThread(), process);
    if (mask == 0) return false;
    SetThreadAffinityMask(GetCurrentThread(), mask);
    return (mask & (DWORD_PTR{1} << processor)) != 0;
}

void SetThreadAffinityFailureForTesting(bool fail) {
    g_failAffinity.store(fail);
}

void SetThreadStartFailureForTesting(bool fail) {
    g_failStart.store(fail);
}

void SetThreadStartedHookForTesting(ThreadStartedHook hook) {
    g_startedHook.store(hook);
}

}  // namespace yq::platform
