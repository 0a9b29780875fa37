// The processor the module's helper threads keep off: the one the host's capturing thread was
// last seen on. One thread (capture) publishes it; any module thread follows it at points where
// it pauses anyway (between pieces of work, at each wake-up), with a system call only when the
// published processor changed since that thread last followed it (KeepCurrentThreadOffProcessor).
//
// Why: on a processor it shares with a helper, the capturing thread waits for the helper's time
// slice to end whenever the system picked the helper (up to a scheduler tick, 4 ms here),
// whatever the helper's priority. Off that processor, a helper never stands in its way. A thread
// that migrates is followed within kSampleCalls of its calls plus a helper's next pause.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Thread.h"

namespace yq::platform {

class KAvoidedProcessor {
  public:
    // Capture reads its processor every kSampleCalls calls (a power of two): at a few
    // nanoseconds a read, a few tens of microseconds of capture apart.
    static constexpr uint32_t kSampleCalls = 64;

    // Publisher's side (one thread): counts a call and publishes the processor every
    // kSampleCalls calls.
    void Sample() {
        if ((++calls_ & (kSampleCalls - 1)) == 0) Publish();
    }
    // Publisher's side: publishes the processor it runs on now. The shared word is written only
    // when the processor changed, so the helpers' reads of it stay cheap.
    void Publish() {
        const int now = CurrentProcessor();
        if (now == seen_) return;
        seen_ = now;
        processor_.store(now, std::memory_order_relaxed);
    }
    // Nothing published (-1): the helpers run anywhere from their next pause on. Publisher's
    // side, or while no thread publishes.
    void Clear() {
        seen_ = -1;
        calls_ = 0;
        processor_.store(-1, std::memory_order_relaxed);
    }

    // Any thread: the processor published last (-1: none).
    int Processor() const { return processor_.load(std::memory_order_relaxed); }
    // On a module thread: keeps it off the processor published last
    // (KeepCurrentThreadOffProcessor).
    bool KeepCurrentThreadOff() const { return KeepCurrentThreadOffProcessor(Processor()); }

  private:
    // On a line of its own: the helpers read it while capture counts its calls.
    alignas(64) std::atomic<int> processor_{-1};
    // The publisher's own.
    alignas(64) uint32_t calls_ = 0;
    int seen_ = -1;
};

}  // namespace yq::platform
