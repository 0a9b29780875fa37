// The module's one shared state value. Recording and playback never run at the same time
// because both go through this value. It lives here, below the recorder and the player, for the
// life of the process; the facade forwards the host's GetReplayState/SetReplayState to it, so
// the writer and loader threads never reach up into the facade.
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

// Read by capture for every host command, so without a lock: a single value that is only ever
// loaded or stored whole. Release stores and acquire loads order what a thread prepared before
// it changed the state (tables filled, files closed) before what the reader does after seeing
// the new value.
int GetModuleReplayState();
// Stores `value` when it is one of the states above (0 to 5); any other value is ignored.
void SetModuleReplayState(int value);

}  // namespace yq
