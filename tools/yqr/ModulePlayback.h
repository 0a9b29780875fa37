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

// A range of frame groups, numbered as the module numbers them (across banks in playing order,
// GetGroupCount), by index or by tick; -1 leaves an end open. Ticks choose the first group keyed
// at or after `fromTick` and the last keyed at or before `toTick`.
struct GroupRange {
    long long fromGroup = -1;
    long long toGroup = -1;
    long long fromTick = -1;
    long long toTick = -1;

    bool Whole() const { return fromGroup < 0 && toGroup < 0 && fromTick < 0 && toTick < 0; }
};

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
    //
    // With a range that is not Whole, the playback seeks (SeekToGroup) to the range's first
    // group instead: step 0 takes the catch-up and that group, each later step one group, up
    // to the range's last; the lead-in is not kept.
    bool Play(const std::string& packedPath, CallRecorder* recorder, long long groups,
              bool progress, std::string* error, const GroupRange& range = GroupRange());
    // The range played, as group indexes (after Play with a range).
    long long FirstGroup() const { return first_; }
    long long LastGroup() const { return last_; }
    // What each PlayFrame returned, in order.
    const std::vector<bool>& Results() const { return results_; }

  private:
    bool PrepareFolder(std::string* error);
    // Seeks to the range and plays it; false with *error when the range holds no group.
    bool PlayRange(const GroupRange& range, CallRecorder* recorder, std::string* error);

    std::string folder_;
    bool used_ = false;
    std::vector<bool> results_;
    long long first_ = 0;
    long long last_ = -1;
};

}  // namespace yqr
