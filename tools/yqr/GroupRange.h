// A range of frame groups that calls, diff, dump and stats can be limited to, numbered as the
// module numbers them (GetGroupCount): across banks in playing order from 0, which is also the
// order of ReplayModel::Timeline. Given by index (--from-group, --to-group) or by tick
// (--from-tick: the first group keyed at or after it; --to-tick: the last keyed at or before
// it); an end not given is open.
#pragma once

#include <string>
#include <vector>

#include "ReplayModel.h"

namespace CLI {
class App;
}

namespace yqr {

class GroupRange {
  public:
    void Declare(CLI::App& command);
    // The reason the options do not make a range (printed after "yqr: "); "" when they do.
    std::string Incomplete() const;
    bool Whole() const { return fromGroup_ < 0 && toGroup_ < 0 && fromTick_ < 0 && toTick_ < 0; }
    // The range's first and last group index in `timeline`; false when it holds no group.
    bool Resolve(const std::vector<ReplayModel::GroupRef>& timeline, long long* first,
                 long long* last) const;

  private:
    long long fromGroup_ = -1;
    long long toGroup_ = -1;
    long long fromTick_ = -1;
    long long toTick_ = -1;
};

}  // namespace yqr
