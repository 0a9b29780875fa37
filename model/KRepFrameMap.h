// The frames of one bank: for every frame group, the ids of the commands issued in it, in order.
//
// A frame group is a tick rounded toward zero to a multiple of 3 (ticks 0..2 -> 0, 3..5 -> 3;
// -1 -> 0). Groups are walked ascending, each list in stored order; one id may appear many times.
// The ids refer to the command table of the same bank. A list holds at most kMaxIds ids, since
// its length is written as 16 bits.
//
// Storage: one array of 12-byte group entries sorted by group, and one pool of ids (KRepIdPool)
// that the entries point into, so a bank costs two allocations however many groups it has (8
// million empty groups are 96 MB and are freed at once). A group's ids are contiguous in the pool.
// The group appended to last is found without a search. Appending to a group whose ids are no
// longer at the end of the pool moves them to the end with room for as many again (a power of two),
// so a host that alternates between groups costs amortised constant time per id and at most a few
// times the live ids in pool space.
//
// AddGroup (the file reader) appends groups in the order they come; a file in another order is
// put in order (first list of a group kept) by Settle, which every read access does first.
// Append (the recorder, the journal's recovery) puts a group that does not come after every other
// at the end too and notes where it went in an ordered index, so appends in any order (ticks that
// run backwards, a journal listing its groups descending) cost O(log n) each and the map is
// sorted once, at the next read access, not once per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "model/KRepIdPool.h"

namespace yq {

class KRepFrameMap {
  public:
    using IdList = std::vector<uint16_t>;
    // A plain ordered copy of the groups (tests and tools).
    using Map = std::map<int32_t, IdList>;

    static constexpr size_t kMaxIds = 65535;

    static int GroupOf(int32_t tick) { return tick - tick % 3; }

    // The ids of one group, valid until the map changes.
    struct IdSpan {
        const uint16_t* first = nullptr;
        const uint16_t* last = nullptr;
        const uint16_t* begin() const { return first; }
        const uint16_t* end() const { return last; }
        size_t size() const { return static_cast<size_t>(last - first); }
        bool empty() const { return first == last; }
        uint16_t operator[](size_t i) const { return first[i]; }
        IdList ToList() const { return IdList(first, last); }
    };
    // One group as the walk hands it out; `first` and `second` as for a map's entry.
    struct Group {
        int32_t first;
        IdSpan second;
    };

    class const_iterator {
      public:
        const_iterator() = default;
        Group operator*() const { return map_->GroupAt(index_); }
        const Group* operator->() const {
            view_ = map_->GroupAt(index_);
            return &view_;
        }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator& other) const {
            return map_ == other.map_ && index_ == other.index_;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

      private:
        friend class KRepFrameMap;
        const_iterator(const KRepFrameMap* map, size_t index) : map_(map), index_(index) {}
        const KRepFrameMap* map_ = nullptr;
        size_t index_ = 0;
        mutable Group view_{};
    };

    KRepFrameMap() = default;

    // Adds the id at the end of the group's list, creating the group when absent. False, and
    // nothing added, when the list already holds kMaxIds ids or the pool is at its limit.
    //
    // Inline for capture's case: the group appended to last, its list not moved and ending at
    // the pool's end, the pool with room. There the full path (AppendSlow) finds the group at
    // last_ without a search, sees the list at the end with capacity == count, and pushes the
    // id onto the pool: what this does without the calls.
    bool Append(int32_t group, uint16_t id) {
        if (last_ < entries_.size() && !unsettled_) {
            Entry& entry = entries_[last_];
            if (entry.group == group && entry.spread == 0 && entry.count < kMaxIds &&
                entry.begin + size_t{entry.count} == ids_.size() && ids_.size() < kMaxPoolIds &&
                ids_.PushWithinCapacity(id)) {
                ++entry.count;
                return true;
            }
        }
        return AppendSlow(group, id);
    }
    // Stores a whole list. False, and the list dropped, when it is longer than kMaxIds or the
    // group is present among the groups in order so far; a group added again out of order is
    // dropped when the map is settled.
    bool AddGroup(int32_t group, const uint16_t* ids, size_t count);
    bool AddGroup(int32_t group, const IdList& ids) {
        return AddGroup(group, ids.data(), ids.size());
    }
    // Room for `groups` more groups and `ids` more ids, so a reader that knows its counts
    // allocates once.
    void Reserve(size_t groups, size_t ids);
    // Puts groups added out of order in order; every read access below does it first.
    void Settle() const;

    int GroupCount() const;
    size_t size() const { return static_cast<size_t>(GroupCount()); }
    bool empty() const { return GroupCount() == 0; }
    // Ids listed under `group`; 0 when absent. Leaves groups appended out of order unsettled.
    size_t IdCount(int32_t group) const;
    const KRepFrameMap& Groups() const { return *this; }
    const_iterator begin() const;
    const_iterator end() const;
    // The first and the last group; only when not empty.
    Group front() const { return GroupAt(0); }
    Group back() const { return GroupAt(size() - 1); }
    Map ToMap() const;
    // Heap bytes held by the two arrays.
    size_t HeapBytes() const;

    void Clear();

  private:
    struct Entry {
        int32_t group;
        uint32_t begin;   // first id in the pool
        uint16_t count;   // ids listed
        uint16_t spread;  // 1: moved once, owns bit_ceil(count) slots from `begin`
    };
    static_assert(sizeof(Entry) == 12);

    Group GroupAt(size_t index) const;
    size_t Capacity(const Entry& entry) const;
    // Index of `group`, or of the place it would go.
    size_t LowerBound(int32_t group) const;

    // Index of `group` for Append, or SIZE_MAX when absent.
    size_t FindForAppend(int32_t group) const;
    // Append in every case.
    bool AppendSlow(int32_t group, uint16_t id);
    // The most ids the pool holds: every list's begin fits 32 bits.
    static constexpr size_t kMaxPoolIds = UINT32_MAX;

    // Mutable: settling reorders, it does not change what the map holds.
    mutable std::vector<Entry> entries_;
    KRepIdPool ids_;
    mutable bool unsettled_ = false;
    mutable size_t last_ = SIZE_MAX;  // entry appended to last
    // While Append has left the map unsettled: entries_[0, sorted_) are in order, and every entry
    // past them is listed in `appended_` (group -> index). Emptied by Settle.
    mutable size_t sorted_ = 0;
    mutable std::map<int32_t, size_t> appended_;
};

}  // namespace yq
