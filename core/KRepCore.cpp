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
    platform::KLockGuard guard(lockA_);
    return flagA_;
}

void KRepCore::SetFlagA(int value) {
    {
        platform::KLockGuard guard(lockA_);
        flagA_ = value;
    }
    CountFlagWrite();
}

int KRepCore::GetFlagB() {
    platform::KLockGuard guard(lockB_);
    return flagB_;
}

void KRepCore::SetFlagB(int value) {
    {
        platform::KLockGuard guard(lockB_);
        flagB_ = value;
    }
    CountFlagWrite();
}

void KRepCore::CountFlagWrite() {
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        ++flagWrites_;
    }
    wake_.notify_all();
}

uint32_t KRepCore::FlagWrites() {
    std::lock_guard<std::mutex> guard(wakeLock_);
    return flagWrites_;
}

void KRepCore::WaitForFlagWrite(uint32_t seen, int milliseconds) {
    std::unique_lock<std::mutex> guard(wakeLock_);
    wake_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                   [&] { return flagWrites_ != seen; });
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

void KRepCore::SwapRecorderBanks(int32_t& swapCount, bool ending) {
    ++swapCount;
    SwapBanks();
    if (RecorderSwapsPointTables(swapCount, ending)) SwapPointTables();
}

void KRepCore::SwapPlayerBanks(int32_t& currentBank) {
    ++currentBank;
    SwapBanks();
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
