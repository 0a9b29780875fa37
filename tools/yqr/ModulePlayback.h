// Plays a packed replay file through the module itself (the facade of the static library, as a
// host would through IYQReplay) into a CallRecorder: the lead-in while the loader loads, then
// one step per PlayFrame until it returns false. Each step is handed to the caller as soon as
// it is complete and then dropped, so memory does not grow with the length of the replay.
//
// The module keeps its temporary files in "UserData/Temp/" beside the executable of its host.
// yqr points that at a folder of its own under the user's temporary folder, so it also works
// when installed where the user may not write, and removes the folder when it is done.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CallRecorder.h"

namespace yqr {

class ModulePlayback {
  public:
    ModulePlayback() = default;
    // Releases the module (waiting for its loader thread) and removes the folder.
    ~ModulePlayback();
    ModulePlayback(const ModulePlayback&) = delete;
    ModulePlayback& operator=(const ModulePlayback&) = delete;

    // Told each step (0 for the lead-in, then one per PlayFrame) with its calls; false stops
    // the playback there.
    using StepSink = std::function<bool(size_t step, const std::vector<HostCall>& calls)>;

    // Plays `packedPath`. `groups` is how many frame groups the file holds, for the progress
    // bar. False, with the reason in *error, when the module refused the file or its load
    // ended without playing (the module tells no more than that).
    //
    // With `first` 0 or more the playback seeks instead (SeekToGroup(first)) once it plays: no
    // lead-in is told, step 0 holds the catch-up and group `first`, each later step one group,
    // up to group `last` (group indexes as GetGroupCount numbers them).
    bool Play(const std::string& packedPath, long long groups, bool progress,
              const StepSink& onStep, std::string* error, long long first = -1,
              long long last = -1);
    // What each PlayFrame returned, in order. A last PlayFrame that returned false having
    // played nothing is told to no StepSink: then Results() has as many entries as steps were
    // told (the lead-in included).
    const std::vector<bool>& Results() const { return results_; }

  private:
    bool PrepareFolder(std::string* error);

    std::string folder_;
    bool used_ = false;
    std::vector<bool> results_;
};

}  // namespace yqr
