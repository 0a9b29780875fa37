// The test seams of System.h that do not depend on the operating system, and the monotonic
// clock, shared by both backends.
#include <atomic>
#include <chrono>

#include "platform/System.h"

namespace yq::platform {

namespace {

// Failures still to inject: index 0 for closes, 1 for moves.
std::atomic<int> g_injected[2] = {0, 0};
std::atomic<uint64_t> g_syncs{0};
std::atomic<int64_t (*)()> g_clock{nullptr};

std::atomic<int>& Injected(InjectedFault fault) {
    return g_injected[fault == InjectedFault::kCloseFile ? 0 : 1];
}

}  // namespace

void FailNextForTesting(InjectedFault fault, int count) {
    // Replaces whatever count was left rather than adding to it; zero or a negative count disarms
    // the fault.
    Injected(fault).store(count > 0 ? count : 0);
}

bool TakeInjectedFault(InjectedFault fault) {
    std::atomic<int>& left = Injected(fault);
    int now = left.load(std::memory_order_relaxed);
    while (now > 0) {
        // A failed exchange reloads the current count into now, so the loop tests it again. With
        // one failure left and two threads here, one gets true and the other sees 0 and returns
        // false.
        if (left.compare_exchange_weak(now, now - 1)) return true;
    }
    return false;
}

uint64_t SyncCountForTesting() {
    return g_syncs.load();
}

void CountSync() {
    g_syncs.fetch_add(1, std::memory_order_relaxed);
}

int64_t MonotonicMs() {
    // Acquire pairs with the release store in the setter: what the installing thread wrote before
    // it is visible to the clock function.
    int64_t (*clock)() = g_clock.load(std::memory_order_acquire);
    if (clock != nullptr) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetMonotonicClockForTesting(int64_t (*clock)()) {
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace yq::platform
