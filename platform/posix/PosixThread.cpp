// POSIX backend of the worker-thread layer. A handle owns the pthread and an exit code that
// reads kThreadStillActive until the entry function has returned.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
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
    // The kernel's id of the thread (the nice value is the thread's on Linux), set by the thread
    // before its entry runs; its nice value from before it went below normal (written by the
    // thread before `below` is raised, read by others after seeing `below`).
    pid_t tid = 0;
    std::atomic<int> normalNice{0};
    bool normalKnown = false;  // the thread's own
    std::atomic<bool> below{false};
    bool shortSlices = false;  // the thread's own
#if defined(__linux__)
    // The thread's own: the processors it may run on (KeepCurrentThreadOffProcessor), known
    // once read at its start or copied from a starting module thread; the one it avoids (-1:
    // none); and whether the system refused an affinity once.
    cpu_set_t allowed{};
    bool allowedKnown = false;
    int avoided = -1;
    bool affinityRefused = false;
#endif
};

namespace {

std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failAffinity{false};
std::atomic<ThreadStartedHook> g_startedHook{nullptr};
std::atomic<uint32_t> g_nextThreadId{1};

// The handle of the thread running, for the priority calls; null on threads the module did not
// start.
thread_local ThreadHandle* t_self = nullptr;

// Whether this process may set a nice value as low as `nice` again: privileged, or within the
// soft RLIMIT_NICE (which allows down to 20 - limit).
bool MayLowerNiceTo(int nice) {
    if (geteuid() == 0) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(20 - nice) <= limit.rlim_cur;
}

bool SetNice(pid_t tid, int nice) {
#if defined(__linux__)
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
#else
    // Elsewhere the nice value is the whole process's.
    (void)tid;
    (void)nice;
    return false;
#endif
}

#if defined(__linux__)
// The kernel's scheduling attributes (sched_setattr(2)), its first published layout: 48 bytes.
// The C library declares neither the struct nor the call.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtimeNs;  // for SCHED_OTHER: the thread's time slice, where the kernel has them
    uint64_t deadlineNs;
    uint64_t periodNs;
};
static_assert(sizeof(SchedAttr) == 48, "the kernel's first sched_attr layout");

// Sets the calling thread's time slice (0: the system's default), keeping its policy
// (SCHED_OTHER) and nice value. False where the kernel lacks the call or refuses; a kernel
// before 6.12 accepts it and ignores the slice.
bool SetOwnSlice(pid_t tid, uint64_t sliceNs) {
#if defined(SYS_sched_setattr)
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return false;
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    attr.runtimeNs = sliceNs;
    return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
#else
    (void)tid;
    (void)sliceNs;
    return false;
#endif
}
#endif

// A thread started by one of the module's threads has its starter's allowed processors (it
// inherited the starter's narrowed affinity, so its own would lack the avoided one) and avoids
// what the starter avoids; any other reads its affinity when it starts (ThreadMain).
void InheritAffinity(ThreadHandle* handle) {
#if defined(__linux__)
    const ThreadHandle* starter = t_self;
    if (starter == nullptr || !starter->allowedKnown) return;
    handle->allowed = starter->allowed;
    handle->allowedKnown = true;
    handle->avoided = starter->avoided;
#else
    (void)handle;
#endif
}

void* ThreadMain(void* arg) {
    auto* handle = static_cast<ThreadHandle*>(arg);
    t_self = handle;
#if defined(__linux__)
    handle->tid = gettid();
    if (!handle->allowedKnown)
        handle->allowedKnown = sched_getaffinity(0, sizeof handle->allowed, &handle->allowed) == 0;
#endif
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
    InheritAffinity(handle);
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
    InheritAffinity(handle);
    if (pthread_create(&handle->thread, nullptr, ThreadMain, handle) != 0) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void YieldToWaitingThreads() {
    sched_yield();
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

bool SetCurrentThreadBelowNormal(bool below) {
    ThreadHandle* self = t_self;
    if (self == nullptr || self->tid == 0) return false;
    if (!below) {
        // Also when `below` reads false: another thread's raise may have crossed this thread's
        // lowering, so the value is set again rather than trusted.
        self->below.store(false, std::memory_order_release);
        return !self->normalKnown || SetNice(self->tid, self->normalNice.load());
    }
    if (self->below.load(std::memory_order_acquire)) return true;
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(self->tid));
    if (errno != 0 || !MayLowerNiceTo(normal)) return false;
    self->normalNice.store(normal);
    self->normalKnown = true;
    // Raised before the value changes, so that a raise from another thread from here on
    // restores it.
    self->below.store(true, std::memory_order_release);
    const int lowered = normal + kBelowNormalNice < 19 ? normal + kBelowNormalNice : 19;
    if (SetNice(self->tid, lowered)) return true;
    self->below.store(false, std::memory_order_release);
    return false;
}

bool SetCurrentThreadShortSlices(bool shortSlices) {
    ThreadHandle* self = t_self;
    if (self == nullptr || self->tid == 0) return false;
    if (self->shortSlices == shortSlices) return true;
#if defined(__linux__)
    // The call sets the nice value too, to the one read just before it: a raise by another
    // thread in between (RaiseThreadToNormal) would be undone, so it is made again here.
    const bool wasBelow = self->below.load(std::memory_order_acquire);
    const uint64_t sliceNs = shortSlices ? static_cast<uint64_t>(kShortSliceUs) * 1000 : 0;
    const bool set = SetOwnSlice(self->tid, sliceNs);
    if (wasBelow && !self->below.load(std::memory_order_acquire))
        SetNice(self->tid, self->normalNice.load());
    if (!set) return false;
    self->shortSlices = shortSlices;
    return true;
#else
    return false;
#endif
}

bool CurrentThreadBelowNormal() {
    const ThreadHandle* self = t_self;
    return self != nullptr && self->below.load(std::memory_order_acquire);
}

void RaiseThreadToNormal(ThreadHandle* thread) {
    if (thread == nullptr || !thread->below.exchange(false, std::memory_order_acq_rel)) return;
    SetNice(thread->tid, thread->normalNice.load());
}

int CurrentProcessor() {
#if defined(__linux__)
    // glibc reads it from the thread's rseq area (or the vDSO): no system call.
    return sched_getcpu();
#else
    return -1;
#endif
}

bool KeepCurrentThreadOffProcessor(int processor) {
#if defined(__linux__)
    ThreadHandle* self = t_self;
    if (self == nullptr || !self->allowedKnown) return false;
    const bool avoidable = processor >= 0 && processor < CPU_SETSIZE &&
                           CPU_ISSET(processor, &self->allowed) && CPU_COUNT(&self->allowed) >= 2;
    const int wanted = avoidable ? processor : -1;
    if (wanted == self->avoided) return avoidable || processor < 0;
    if (self->affinityRefused) return false;
    cpu_set_t mask = self->allowed;
    if (wanted >= 0) CPU_CLR(wanted, &mask);
    if (g_failAffinity.load() || sched_setaffinity(0, sizeof mask, &mask) != 0) {
        // Left as it was; not asked again (each ask would be a failing system call).
        self->affinityRefused = true;
        return false;
    }
    self->avoided = wanted;
    return avoidable || processor < 0;
#else
    (void)processor;
    return false;
#endif
}

int CurrentThreadAvoidedProcessor() {
#if defined(__linux__)
    const ThreadHandle* self = t_self;
    return self != nullptr ? self->avoided : -1;
#else
    return -1;
#endif
}

bool CurrentThreadMayRunOn(int processor) {
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return processor >= 0 && processor < CPU_SETSIZE &&
           sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_ISSET(processor, &mask);
#else
    return processor >= 0 && processor < UsableProcessors();
#endif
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
