// A pair of memory fences for two threads that must each see the other's flag, where one side
// runs very often and the other rarely (the capture gate: one per captured command against one
// per control operation).
//
// On the frequent side, LightFence() only keeps the compiler from moving memory accesses across
// it. On the rare side, HeavyFence() makes every thread of the process that is running at that
// moment pass a full memory barrier before it returns (Linux: membarrier's private expedited
// command; Windows: FlushProcessWriteBuffers), and a thread that is not running passes one when
// it is switched back in. A light fence on one side and a heavy one on the other then order a
// store before a later load as a full fence on both sides would: at least one of the two threads
// sees the other's store.
//
// The heavy fence costs a few microseconds (an interrupt to each core running this process).
// HasHeavyFence() says whether the system offers it; without it both sides must use a full fence
// (FrequentSideFence and RareSideFence do that). The answer is fixed at the first call.
#pragma once

#include <atomic>

namespace yq::platform {

// True when HeavyFence works on this system (on Linux the first call registers the process
// for it). Thread-safe; the same answer for the process's whole life.
bool HasHeavyFence();

// The rare side's fence; only after HasHeavyFence() returned true.
void HeavyFence();

inline void LightFence() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The two sides' fences, given what HasHeavyFence() answered.
inline void FrequentSideFence(bool heavyFence) {
    if (heavyFence) {
        LightFence();
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}
inline void RareSideFence(bool heavyFence) {
    if (heavyFence) {
        HeavyFence();
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

}  // namespace yq::platform
