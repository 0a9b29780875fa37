/*
 * Plays replay commands through the module's dispatch, with a CallRecorder as the draw and
 * auxiliary host, and reads the calls back from the recorder. Play and PlayGroup each drop the
 * earlier steps and open one new step before dispatching, so the last step holds that one
 * playing's calls and nothing older.
 */
#include "GroupDispatcher.h"

#include <cstring>

#include "core/HostCallbacks.h"
#include "play/KRepDispatch.h"

namespace yqr {

GroupDispatcher::GroupDispatcher(ReplayModel& model, bool keepBlocks)
    : model_(model), recorder_(keepBlocks) {
    // A fresh process's buffer: what one command leaves there is all a later one can see.
    std::memset(yq::KRepDispatch::DrawListBuffer(), 0, yq::KRepDispatch::kDrawListBufferSize);
    yq::StoreDrawHost(&recorder_);
    yq::StoreAuxHost(&recorder_);
}

GroupDispatcher::~GroupDispatcher() {
    yq::StoreDrawHost(nullptr);
}

const HostCall* GroupDispatcher::Play(int bank, const yq::KRepCommand& command) {
    recorder_.Steps().clear();
    recorder_.BeginStep();
    yq::KRepDispatch::DispatchCommand(command, &model_.Strings(), model_.PointsOfBank(bank),
                                      &model_.NamedRefs());
    const auto& step = recorder_.Steps().back();
    // Only the first call is handed out, even if the command made several; PlayGroup returns them
    // all.
    return step.empty() ? nullptr : &step.front();
}

std::vector<HostCall> GroupDispatcher::PlayGroup(int bank, const yq::KRepFrameMap::IdSpan& ids) {
    recorder_.Steps().clear();
    recorder_.BeginStep();
    for (uint16_t id : ids) {
        const yq::KRepCommand* command = model_.Command(bank, id);
        if (command == nullptr) continue;
        yq::KRepDispatch::DispatchCommand(*command, &model_.Strings(), model_.PointsOfBank(bank),
                                          &model_.NamedRefs());
    }
    return std::move(recorder_.Steps().back());
}

}  // namespace yqr
