// POSIX backend of the worker-thread layer. A handle owns the pthread and an exit code that
// reads kThreadStillActive until the entry function has returned.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/Thread.h"

namespace yq::platform {

struct ThreadHandle {
    pthread_t thread{};
    ThreadEntry entry = nullptr;
    HelperEntry helper = nullptr;  // instead of entry, for a helper thread
    void* context = nullptr;       // the helper's argument
    std::atomic<uint32_t> exitCode{kThreadStillActive};
    bool joined = false;
};

namespace {

std::atomic<bool> g_failStart{false};
std::atomic<ThreadStartedHook> g_startedHook{nullptr};
std::atomic<uint32_t> g_nextThreadId{1};

void* ThreadMain(void* arg) {
    auto* handle = static_cast<ThreadHandle*>(arg);
    if (handle->helper != nullptr) {
        handle->helper(handle->context);
        handle->exitCode.store(0, std::memory_order_release);
        return nullptr;
    }
    uint32_t code = handle->entry();
    // An entry that returns the still-active code itself would look alive for ever.
    handle->exitCode.store(code == kThreadStillActive ? 0 : code, std::memory_order_release);
    return nullptr;
}

}  // namespace

ThreadHandle* StartThread(ThreadEntry entry, uint32_t* threadId) {
    if (entry == nullptr || g_failStart.load()) return nullptr;
    auto* handle = new (std::nothrow) ThreadHandle;
    if (handle == nullptr) return nullptr;
    handle->entry = entry;
    if (pthread_create(&handle->thread, nullptr, ThreadMain, handle) != 0) {
        delete handle;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = g_nextThreadId.fetch_add(1);
    if (ThreadStartedHook hook = g_startedHook.load()) hook(handle);
    return handle;
}

ThreadHandle* StartHelperThread(HelperEntry entry, void* context) {
    if (entry == nullptr || g_failStart.load()) return nullptr;
    auto* handle = new (std::nothrow) ThreadHandle;
    if (handle == nullptr) return nullptr;
    handle->helper = entry;
    handle->context = context;
    if (pthread_create(&handle->thread, nullptr, ThreadMain, handle) != 0) {
        delete handle;
        return nullptr;
    }
    return handle;
}

int UsableProcessors() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool GetThreadExitCode(ThreadHandle* thread, uint32_t* code) {
    if (thread == nullptr || code == nullptr) return false;
    *code = thread->exitCode.load(std::memory_order_acquire);
    return true;
}

void WaitForThread(ThreadHandle* thread) {
    if (thread == nullptr || thread->joined) return;
    pthread_join(thread->thread, nullptr);
    thread->joined = true;
}

void CloseThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    // The handle owns the thread's exit-code word, so the thread must be gone before it is
    // freed. The module closes only threads that have returned or that it waited for, so this
    // join does not block in practice.
    if (!thread->joined) pthread_join(thread->thread, nullptr);
    delete thread;
}

void SetThreadStartFailureForTesting(bool fail) {
    g_failStart.store(fail);
}

void SetThreadStartedHookForTesting(ThreadStartedHook hook) {
    g_startedHook.store(hook);
}

}  // namespace yq::platform
