// Lets the recorder's control operations (start, pause, stop, options) run on another thread
// than the one that captures, while capture goes on: a game may stop the match from its UI
// thread while its game thread still records commands. Capture and a control operation never
// overlap; two control operations never overlap either.
//
// Capture is the hot path, so it takes no lock while no control operation runs: it raises its
// busy flag and then looks at the control flag; a control operation raises the control flag
// and then waits until the busy flag is down. A fence between each side's store and its load
// (platform/ProcessFence.h: a compiler-only fence on the capture side and a process-wide one
// on the control side where the system has it, a full fence on both otherwise) makes at least
// one of them see the other's flag (a capture either sees the control flag or is seen as busy).
// A capture that sees the control flag drops its busy flag and waits for the control lock
// instead, which the control operation holds until it has finished. The busy flag is dropped
// with release and read with acquire, and the control flag likewise, so that whatever one side
// did happens before what the other does next. On the capture path this costs two plain stores
// and one load.
//
// One thread captures at a time (the host's capture thread); control operations may come from
// any thread. Release is not a control operation: the host calls it when nothing else runs.
#pragma once

#include <atomic>

#include "platform/KCriticalSection.h"
#include "platform/ProcessFence.h"

namespace yq {

class KRepCaptureGate {
  public:
    KRepCaptureGate() = default;
    KRepCaptureGate(const KRepCaptureGate&) = delete;
    KRepCaptureGate& operator=(const KRepCaptureGate&) = delete;

    // Held for one capture call.
    class Capturing {
      public:
        explicit Capturing(KRepCaptureGate& gate) : gate_(gate) {
            gate_.busy_.store(true, std::memory_order_relaxed);
            platform::FrequentSideFence(gate_.heavyFence_);
            if (gate_.controlling_.load(std::memory_order_acquire)) {
                gate_.busy_.store(false, std::memory_order_release);
                gate_.control_.Enter();
                locked_ = true;
            }
        }
        ~Capturing() {
            if (locked_) {
                gate_.control_.Leave();
            } else {
                gate_.busy_.store(false, std::memory_order_release);
            }
        }
        Capturing(const Capturing&) = delete;
        Capturing& operator=(const Capturing&) = delete;

      private:
        KRepCaptureGate& gate_;
        bool locked_ = false;
    };

    // Held for one control operation; waits for a capture in progress to end first.
    class Controlling {
      public:
        explicit Controlling(KRepCaptureGate& gate);
        ~Controlling();
        Controlling(const Controlling&) = delete;
        Controlling& operator=(const Controlling&) = delete;

      private:
        KRepCaptureGate& gate_;
    };

  private:
    // Whether the control side's fence is the process-wide one (fixed for the process).
    const bool heavyFence_ = platform::HasHeavyFence();
    platform::KCriticalSection control_;
    std::atomic<bool> controlling_{false};
    std::atomic<bool> busy_{false};
};

}  // namespace yq
