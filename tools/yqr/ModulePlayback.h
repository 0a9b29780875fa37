// Plays a packed replay file through the module itself (the facade of the static library, as a
// host would through IYQReplay) into a CallRecorder: the lead-in while the loader loads, then
// one step per PlayFrame until it returns false.
//
// The module keeps its temporary files in "UserData/Temp/" beside the executable of its host.
// yqr points that at a folder of its own under the user's temporary folder, so it also works
// when installed where the user may not write, and removes the folder when it is done.
#pragma once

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

    // Plays `packedPath`. `groups` is how many frame groups the file holds, for the progress
    // bar. False, with the reason in *error, when the module refused the file or its load
    // ended without playing (the module tells no more than that).
    bool Play(const std::string& packedPath, CallRecorder* recorder, long long groups,
              bool progress, std::string* error);
    // What each PlayFrame returned, in order.
    const std::vector<bool>& Results() const { return results_; }

  private:
    bool PrepareFolder(std::string* error);

    std::string folder_;
    bool used_ = false;
    std::vector<bool> results_;
};

}  // namespace yqr
