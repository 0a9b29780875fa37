#include "record/KRepCaptureGate.h"

#include <thread>

namespace yq {

KRepCaptureGate::Controlling::Controlling(KRepCaptureGate& gate) : gate_(gate) {
    gate_.control_.Enter();
    gate_.controlling_.store(true, std::memory_order_relaxed);
    platform::RareSideFence(gate_.heavyFence_);
    // A capture call takes microseconds; the wait gives the core away meanwhile.
    while (gate_.busy_.load(std::memory_order_acquire))
        std::this_thread::yield();
}

KRepCaptureGate::Controlling::~Controlling() {
    gate_.controlling_.store(false, std::memory_order_release);
    gate_.control_.Leave();
}

}  // namespace yq
