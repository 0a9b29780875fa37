// A replay file opened (ReplayInput) and read whole (ReplayModel), with what several verbs ask
// of it: the first problem in one line, where a command lies, and which frame group each
// PlayFrame plays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ReplayInput.h"
#include "ReplayModel.h"

namespace yqr {

class LoadedReplay {
  public:
    // Opens and reads `path`. 0 when the file can be looked at (it may still be damaged: see
    // Damaged()); otherwise the exit status, the reason printed on stderr (a file whose tables
    // pass the memory budget is refused: exit 1).
    int Load(const std::string& path, bool progress);

    ReplayInput& Input() { return input_; }
    ReplayModel& Model() { return model_; }
    const std::string& Path() const { return path_; }

    // True when the packed data or any section could not be read as the module writes it.
    bool Damaged() const;
    // The first such problem, with its offset, in one line; "" when none.
    std::string FirstProblem() const;
    // Prints "yqr: <first problem>" on stderr and returns kExitFaulty; kExitOk when sound.
    int ReportDamage() const;

    // File offset of the command entry of `id` in `bank`; -1 when none was read. Reads the bank
    // unless it is held.
    int64_t CommandOffset(int bank, uint16_t id);
    // How many whole frame groups of bank 1 the lead-in plays: those before the first group
    // that holds a command of type 11, 13 or 14.
    int LeadInGroups();
    // The frame groups in the order PlayFrame plays them: bank 1 after the lead-in, then the
    // following banks until one without frame groups, where playback ends. Its memory is
    // charged (ReplayModel::Keep).
    std::vector<ReplayModel::GroupRef> Schedule();

  private:
    std::string path_;
    ReplayInput input_;
    ReplayModel model_;
    // The command entry offsets of bank offsetsBank_, by id (-1: none).
    int offsetsBank_ = 0;
    std::vector<int64_t> offsets_;
};

}  // namespace yqr
