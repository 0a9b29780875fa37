/*
 * Hands tables between two threads by exchanging pointers, without copying contents, and signals
 * through flags that share one lock. Each flag write or explicit wake raises a counter, and a
 * waiter sleeps until that counter differs from the value it took earlier. The swaps take no lock,
 * so a caller has to finish them before raising a flag.
 */
#include "core/KRepCore.h"

#include <chrono>
#include <utility>

#include "platform/KLockGuard.h"

namespace yq {

KRepCore::KRepCore()
    : curCommands(&commandsA),
      curFrames(&framesA),
      otherCommands(&commandsB),
      otherFrames(&framesB),
      curPoints(&pointsA),
      otherPoints(&pointsB),
      flagA_(0),
      flagB_(0) {}

int KRepCore::GetFlagA() {
    platform::KLockGuard guard(lock_);
    return flagA_;
}

void KRepCore::SetFlagA(int value) {
    WriteFlag(flagA_, value);
}

int KRepCore::GetFlagB() {
    platform::KLockGuard guard(lock_);
    return flagB_;
}

void KRepCore::SetFlagB(int value) {
    WriteFlag(flagB_, value);
}

void KRepCore::WriteFlag(int32_t& flag, int value) {
    platform::KLockGuard guard(lock_);
    flag = value;
    // Counted under the lock that the waiter holds while it compares, so no write can slip in
    // between its check and its sleep.
    ++flagWrites_;
    wake_.WakeAll();
}

void KRepCore::WakeWorker() {
    platform::KLockGuard guard(lock_);
    ++flagWrites_;
    wake_.WakeAll();
}

uint32_t KRepCore::FlagWrites() {
    platform::KLockGuard guard(lock_);
    return flagWrites_;
}

void KRepCore::WaitForFlagWrite(uint32_t seen, int milliseconds) {
    // A wait can end without a wake, so it goes on for what is left of the time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    platform::KLockGuard guard(lock_);
    while (flagWrites_ == seen) {
        // Rounded up: with 0.4 ms left the wait gets 1 ms, where rounding down would give 0 and
        // return early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wake_.Wait(lock_, static_cast<int>(left.count()))) return;
    }
}

void KRepCore::ResetBanks() {
    // Through the locks although no worker runs yet: a worker that ended a moment ago may still
    // have been the last to touch the flags.
    SetFlagA(0);
    SetFlagB(0);
    commandsA.Clear();
    commandsB.Clear();
    framesA.Clear();
    framesB.Clear();
    // The pointers need resetting too: an odd number of swaps leaves them crossed, and
    // NullPointers leaves them null.
    curCommands = &commandsA;
    curFrames = &framesA;
    curPoints = &pointsA;
    otherCommands = &commandsB;
    otherFrames = &framesB;
    otherPoints = &pointsB;
}

void KRepCore::ResetPointTables() {
    pointsA.Clear();
    pointsB.Clear();
}

void KRepCore::SwapBanks() {
    std::swap(curCommands, otherCommands);
    std::swap(curFrames, otherFrames);
}

void KRepCore::SwapPointTables() {
    std::swap(curPoints, otherPoints);
}

void KRepCore::SwapPlayerBanks(int32_t& currentBank) {
    ++currentBank;
    SwapBanks();
    // Tested after the increment: going from bank 3 to 4 asks about bank 3 and swaps the points,
    // while 4 to 5 leaves them.
    if (PlayerSwapsPointTables(currentBank)) SwapPointTables();
}

void KRepCore::NullPointers() {
    curCommands = nullptr;
    curFrames = nullptr;
    otherCommands = nullptr;
    otherFrames = nullptr;
    curPoints = nullptr;
    otherPoints = nullptr;
}

}  // namespace yq
