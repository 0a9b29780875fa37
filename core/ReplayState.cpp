/*
 * Keeps one atomic int for the whole module, read directly and written through a range check.
 */
#include "core/ReplayState.h"

#include <atomic>

namespace yq {

namespace {
std::atomic<int> g_replayState{RS_IDLE};
}  // namespace

int GetModuleReplayState() {
    return g_replayState.load(std::memory_order_acquire);
}

void SetModuleReplayState(int value) {
    // As unsigned, -1 becomes a huge number, so one comparison rejects negatives too.
    if (static_cast<unsigned>(value) > RS_REC_PAUSED) return;
    g_replayState.store(value, std::memory_order_release);
}

}  // namespace yq
