// The module's one shared state value, kept by the facade (an atomic). Recording and
// playback never run at the same time because both go through this value.
#pragma once

namespace yq {

enum ReplayState : int {
    RS_IDLE = 0,
    RS_RECORDING = 1,
    RS_REC_STOPPING = 2,
    RS_PLAY_LOADING = 3,
    RS_PLAYING = 4,
    RS_REC_PAUSED = 5,
};

// Module-wide accessors for the recorder and the player. Each reaches the facade through
// GetReplay(), so neither holds a pointer to it. Without a facade (allocation failed) the
// state reads RS_IDLE and writes are dropped.
int GetModuleReplayState();
void SetModuleReplayState(int value);

}  // namespace yq
