// The frames of one bank: for every frame group, the ids of the commands issued in it, in order.
//
// A frame group is a tick rounded toward zero to a multiple of 3 (ticks 0..2 -> 0, 3..5 -> 3;
// -1 -> 0). Groups are walked ascending, each list in stored order; one id may appear many times.
// The ids refer to the command table of the same bank. A list holds at most kMaxIds ids, since
// its length is written as 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace yq {

class KRepFrameMap {
  public:
    using IdList = std::vector<uint16_t>;
    using Map = std::map<int32_t, IdList>;

    static constexpr size_t kMaxIds = 65535;

    static int GroupOf(int32_t tick) { return tick - tick % 3; }

    KRepFrameMap() = default;
    // Copies and moves keep the groups and forget the append cache, which points into the map
    // it was taken from.
    KRepFrameMap(const KRepFrameMap& other) : groups_(other.groups_) {}
    KRepFrameMap(KRepFrameMap&& other) noexcept : groups_(std::move(other.groups_)) {
        other.ForgetLast();
    }
    KRepFrameMap& operator=(const KRepFrameMap& other) {
        if (this != &other) {
            groups_ = other.groups_;
            ForgetLast();
        }
        return *this;
    }
    KRepFrameMap& operator=(KRepFrameMap&& other) noexcept {
        if (this != &other) {
            groups_ = std::move(other.groups_);
            ForgetLast();
            other.ForgetLast();
        }
        return *this;
    }

    // Adds the id at the end of the group's list, creating the group when absent. False, and
    // nothing added, when the list already holds kMaxIds ids.
    bool Append(int32_t group, uint16_t id);
    // Stores a whole list. False, and the list dropped, when the group is present or the list
    // is longer than kMaxIds.
    bool AddGroup(int32_t group, IdList ids);

    int GroupCount() const { return static_cast<int>(groups_.size()); }
    const Map& Groups() const { return groups_; }
    Map::const_iterator begin() const { return groups_.begin(); }
    Map::const_iterator end() const { return groups_.end(); }

    void Clear();

  private:
    void ForgetLast() { lastList_ = nullptr; }

    Map groups_;
    // Capture appends to the same group for every command of three ticks, so the list of the
    // group appended to last is kept at hand; map nodes do not move while the map lives.
    int32_t lastGroup_ = 0;
    IdList* lastList_ = nullptr;
};

}  // namespace yq
