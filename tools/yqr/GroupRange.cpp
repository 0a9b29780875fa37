/*
 * Turns the four range options into a first and last index of a timeline. Incomplete has to be
 * asked before Resolve, since Resolve would quietly let a tick win over an index.
 */
#include "GroupRange.h"

#include <CLI/CLI.hpp>

namespace yqr {

void GroupRange::Declare(CLI::App& command) {
    command.add_option("--from-group", fromGroup_,
                       "from this frame group on (0.., numbered across banks in playing order)");
    command.add_option("--to-group", toGroup_, "up to this frame group");
    command.add_option("--from-tick", fromTick_, "from the first frame group keyed at or after it");
    command.add_option("--to-tick", toTick_, "up to the last frame group keyed at or before it");
}

std::string GroupRange::Incomplete() const {
    if (fromGroup_ >= 0 && fromTick_ >= 0) return "--from-group and --from-tick exclude each other";
    if (toGroup_ >= 0 && toTick_ >= 0) return "--to-group and --to-tick exclude each other";
    return "";
}

bool GroupRange::Resolve(const std::vector<ReplayModel::GroupRef>& timeline, long long* first,
                         long long* last) const {
    const auto count = static_cast<long long>(timeline.size());
    *first = fromGroup_ >= 0 ? fromGroup_ : 0;
    *last = toGroup_ >= 0 ? toGroup_ : count - 1;
    if (fromTick_ >= 0) {
        *first = count;
        // Scans back from the end and stops at the first smaller key: keys 10, 20, 30 with
        // --from-tick 15 give index 1; with 40, first stays at count and the range is empty.
        for (long long g = count - 1; g >= 0 && timeline[static_cast<size_t>(g)].group >= fromTick_;
             --g)
            *first = g;
    }
    if (toTick_ >= 0) {
        *last = -1;
        for (long long g = 0; g < count && timeline[static_cast<size_t>(g)].group <= toTick_; ++g)
            *last = g;
    }
    if (*last >= count) *last = count - 1;
    // An empty timeline fails here, as 0 < 0.
    return *first < count && *first <= *last;
}

}  // namespace yqr
