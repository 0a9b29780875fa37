#include "tests/support/FrozenClock.h"

#include "platform/System.h"

namespace yq::test {

namespace {

constexpr int64_t kFrozenMs = 1'000'000;
constexpr int64_t kHourMs = 3'600'000;

int64_t RealNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FrozenClock::FrozenClock() {
    gaveUp_ = false;
    installedAtNs_ = RealNs();
    platform::SetMonotonicClockForTesting(&Now);
}

FrozenClock::~FrozenClock() {
    platform::SetMonotonicClockForTesting(nullptr);
}

int64_t FrozenClock::Now() {
    const int64_t elapsedNs = RealNs() - installedAtNs_.load();
    if (elapsedNs < int64_t{kGiveUpSeconds} * 1'000'000'000) return kFrozenMs;
    // Given up: the clock runs again, an hour ahead, so that every wait bounded by it ends.
    gaveUp_ = true;
    return kFrozenMs + kHourMs + elapsedNs / 1'000'000;
}

}  // namespace yq::test
