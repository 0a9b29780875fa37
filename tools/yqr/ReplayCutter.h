// yqr cut: a range of frame groups of a replay as a replay of its own, written with the module's
// own section writers (KRepRecordingSections, in the order the recorder writes them).
//
// The cut's frame groups, numbered as GetGroupCount numbers them:
//   0       the catch-up of the range's first group A: the commands a seek to A hands the host
//           first (the latest type 17 before A, the lead-in's type-1 and type-12 commands in
//           their order, the latest type 20 and type 21 before A, each only if there is one;
//           play/KRepSeekIndex.h).
//   1..n    groups A..B, each with the commands it lists, in order.
// A catch-up without any command has no group (a frame group always lists a command): the cut
// then starts with A. The catch-up is keyed one tick before A's key; when A is keyed 0 every key
// of the cut is one tick later than the source's (keys are never negative and ascend within a
// bank).
//
// Banks: a new bank begins where the source's does, and before a group that could take the bank
// past the recorder's 65,534 commands; a group is never split. Bank 1 holds the catch-up and
// the groups of the first source bank in the range. Point table k holds the points of banks
// 3k + 1..3k + 3, as the format has it. Texts, named references and points are those the cut's
// commands name (CutReferences), numbered anew from 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReplayModel.h"
#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepOwnedCommand.h"

namespace yqr {

class ReplayCutter {
  public:
    struct Outcome {
        std::string error;  // why no cut was written; "" when it was
        int banks = 0;
        long long groups = 0;  // the catch-up's (when it has a command) and the range's
        int catchUpCommands = 0;
    };

    // `leadInGroups`: the whole groups of bank 1 the source's lead-in plays before the group it
    // stops in (LoadedReplay::LeadInGroups).
    ReplayCutter(ReplayModel& source, int leadInGroups)
        : source_(source), leadInGroups_(leadInGroups) {}

    // Writes the cut of groups first..last (indexes into the source's timeline, first <= last)
    // into `out`, an empty file open for writing. The header takes the source's text, value and
    // capture mark. A write that failed shows in out->WriteFailed().
    Outcome Write(long long first, long long last, yq::KYQRFile* out);

    // The commands of the catch-up of group `first`, with the bank each lies in, in the order a
    // seek hands them to the host; copies, since the model holds one bank at a time.
    std::vector<std::pair<int, yq::KRepOwnedCommand>> CatchUp(long long first);

  private:
    ReplayModel& source_;
    int leadInGroups_;
};

}  // namespace yqr
