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
    HelperEntry helper = nullptr;  // a helper thread's entry and argument
    void* context = nullptr;
};

namespace {

std::atomic<bool> g_failStart{false};
std::atomic<ThreadStartedHook> g_startedHook{nullptr};

// The module's entry functions take no argument; the thread's one parameter carries the entry
// itself. The thread touches nothing but its own stack, so closing the handle early is safe.
DWORD WINAPI ThreadMain(LPVOID parameter) {
    ThreadEntry entry = reinterpret_cast<ThreadEntry>(parameter);
    uint32_t code = entry();
    // An entry that returns the still-active code itself would look alive for ever.
    return code == kThreadStillActive ? 0 : code;
}

// A helper thread reads its entry and argument from its handle, which lives until the helper
// has been waited for.
DWORD WINAPI HelperMain(LPVOID parameter) {
    auto* handle = static_cast<ThreadHandle*>(parameter);
    handle->helper(handle->context);
    return 0;
}

}  // namespace

ThreadHandle* StartThread(ThreadEntry entry, uint32_t* threadId) {
    if (entry == nullptr || g_failStart.load()) return nullptr;
    auto* handle = new (std::nothrow) ThreadHandle;
    if (handle == nullptr) return nullptr;
    DWORD id = 0;
    handle->thread = CreateThread(nullptr, 0, ThreadMain, reinterpret_cast<LPVOID>(entry), 0, &id);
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
    handle->thread = CreateThread(nullptr, 0, HelperMain, handle, 0, nullptr);
    if (handle->thread == nullptr) {
        delete handle;
        return nullptr;
    }
    return handle;
}

int UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1)
            ++count;
    }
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

void SetThreadStartFailureForTesting(bool fail) {
    g_failStart.store(fail);
}

void SetThreadStartedHookForTesting(ThreadStartedHook hook) {
    g_startedHook.store(hook);
}

}  // namespace yq::platform
