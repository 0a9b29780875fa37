#include "model/KRepFrameMap.h"

#include <utility>

namespace yq {

bool KRepFrameMap::Append(int32_t group, uint16_t id) {
    if (lastList_ == nullptr || lastGroup_ != group) {
        lastList_ = &groups_[group];
        lastGroup_ = group;
    }
    IdList& ids = *lastList_;
    if (ids.size() >= kMaxIds) return false;
    ids.push_back(id);
    return true;
}

bool KRepFrameMap::AddGroup(int32_t group, IdList ids) {
    if (ids.size() > kMaxIds) return false;
    return groups_.try_emplace(group, std::move(ids)).second;
}

void KRepFrameMap::Clear() {
    groups_.clear();
    ForgetLast();
}

}  // namespace yq
