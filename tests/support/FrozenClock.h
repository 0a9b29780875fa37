// A monotonic clock for the module that stands still while it is installed: a wait the module
// bounds by that clock (platform::MonotonicMs) can then end only through the event it waits
// for, never through its bound, however slow or loaded the machine. So that a wait which never
// sees its event fails the test instead of hanging it, the clock gives up after kGiveUpSeconds
// of real time: from then on it runs again from an hour later, and GaveUp() says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace yq::test {

class FrozenClock {
  public:
    static constexpr int kGiveUpSeconds = 30;

    FrozenClock();
    ~FrozenClock();
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;

    // Whether a wait outlasted kGiveUpSeconds and the clock moved on to end it.
    bool GaveUp() const { return gaveUp_.load(); }

  private:
    static int64_t Now();

    static inline std::atomic<bool> gaveUp_{false};
    static inline std::atomic<int64_t> installedAtNs_{0};
};

}  // namespace yq::test
