// The tables of a cut replay (yqr cut) and the rewriting of a source command into them: every
// text, named reference and point a command or draw item refers to is looked up in the source's
// tables and interned anew in the cut's, so the cut holds only what its commands use, under ids
// 1, 2, 3, ... in order of first use, and each rewritten block names the new ids.
//
// Where ids stand in a block: model/KRepCommandLayout.h (text ids of types 1, 4, 12, 13, 14, 22,
// 23, 24) and model/KRepDrawList.h (point and named-reference ids of the records of kinds 3..7);
// a named reference names its text in its last two bytes (model/KRepNamedRef.h).
//
// The lookups are those of the module's dispatch (KRepDispatch): an id the source's table does
// not hold becomes 0, which resolves nowhere either, so the host calls of a rewritten command are
// those of the source command. A block too short for its type is passed over by the dispatch and
// is copied as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "ReplayModel.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepOwnedCommand.h"

namespace yqr {

class CutReferences {
  public:
    explicit CutReferences(ReplayModel& source);

    // The source bank whose point table the next commands refer to, and the cut's point table
    // (number `cutTable`, held in `cutPoints`) that takes their points. The point ids learnt so
    // far are forgotten whenever either table changes.
    void UsePoints(int sourceBank, yq::KRepPointDict* cutPoints, int cutTable);
    // A copy of `command` (of the source bank given to UsePoints) naming the cut's ids; no
    // block when memory ran out. Full() tells whether a table of the cut refused an entry.
    yq::KRepOwnedCommand Rewrite(const yq::KRepCommand& command);
    bool Full() const { return full_; }

    yq::KRepStringDict& Strings() { return strings_; }
    yq::KRepNamedRefDict& NamedRefs() { return namedRefs_; }

  private:
    uint16_t Text(uint16_t sourceId);
    uint16_t NamedRef(uint16_t sourceId);
    uint16_t Point(uint16_t sourceId);
    void RewriteText(uint8_t* block, int size, int at);
    void RewriteDrawList(uint8_t* block, int size, int head);

    ReplayModel& source_;
    yq::KRepPointDict* sourcePoints_ = nullptr;
    // The source's point table by number: the model may hold another table at the same address.
    int sourceTable_ = -1;
    yq::KRepPointDict* cutPoints_ = nullptr;
    int cutTable_ = -1;
    yq::KRepStringDict strings_;
    yq::KRepNamedRefDict namedRefs_;
    // Source id -> cut id, 0 while not looked up yet (no cut id is 0).
    std::vector<uint16_t> textIds_;
    std::vector<uint16_t> namedRefIds_;
    std::vector<uint16_t> pointIds_;
    std::vector<int> textLengths_;  // by source id; -1: no entry was read
    bool full_ = false;
};

}  // namespace yqr
