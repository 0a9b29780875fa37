// Hands commands of a ReplayModel to the module's own dispatch (KRepDispatch), one at a time,
// into a CallRecorder, as the player does: texts resolved in the string table, draw lists
// expanded with the bank's point table and the named references. So a command's decoded fields
// are the arguments the host would be given.
//
// The dispatch reaches the hosts through the module-wide host pointers; an object of this class
// sets them for its lifetime, so one exists at a time and no playback runs meanwhile.
#pragma once

#include <vector>

#include "CallRecorder.h"
#include "ReplayModel.h"
#include "model/KRepCommand.h"
#include "model/KRepFrameMap.h"

namespace yqr {

class GroupDispatcher {
  public:
    // `keepBlocks` as for CallRecorder: whether the minimap blocks are kept (Recorder().Blob).
    explicit GroupDispatcher(ReplayModel& model, bool keepBlocks = true);
    ~GroupDispatcher();
    GroupDispatcher(const GroupDispatcher&) = delete;
    GroupDispatcher& operator=(const GroupDispatcher&) = delete;

    // The host call one command of `bank` makes; null when it makes none. Valid until the
    // next call of Play or PlayGroup.
    const HostCall* Play(int bank, const yq::KRepCommand& command);
    // The calls of a whole frame group, in order; ids that do not resolve are passed over.
    std::vector<HostCall> PlayGroup(int bank, const yq::KRepFrameMap::IdSpan& ids);
    // The minimap blocks seen so far (HostCall::blob indexes them).
    const CallRecorder& Recorder() const { return recorder_; }

  private:
    ReplayModel& model_;
    CallRecorder recorder_;
};

}  // namespace yqr
