#include "model/KRepFrameMap.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace yq {

size_t KRepFrameMap::Capacity(const Entry& entry) const {
    if (entry.spread == 0) return entry.count;
    return std::bit_ceil(static_cast<size_t>(entry.count));
}

size_t KRepFrameMap::LowerBound(int32_t group) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), group,
                                     [](const Entry& e, int32_t g) { return e.group < g; });
    return static_cast<size_t>(at - entries_.begin());
}

size_t KRepFrameMap::FindForAppend(int32_t group) const {
    const size_t sorted = unsettled_ ? sorted_ : entries_.size();
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(sorted);
    const auto at = std::lower_bound(entries_.begin(), end, group,
                                     [](const Entry& e, int32_t g) { return e.group < g; });
    if (at != end && at->group == group) return static_cast<size_t>(at - entries_.begin());
    if (!unsettled_) return SIZE_MAX;
    const auto listed = appended_.find(group);
    return listed == appended_.end() ? SIZE_MAX : listed->second;
}

bool KRepFrameMap::AppendSlow(int32_t group, uint16_t id) {
    // Groups AddGroup left out of order are not in the append index: put them in order first.
    if (unsettled_ && appended_.empty()) Settle();
    size_t index = last_;
    if (index >= entries_.size() || entries_[index].group != group) {
        index = FindForAppend(group);
        if (index == SIZE_MAX) {
            if (ids_.size() >= kMaxPoolIds) return false;
            index = entries_.size();
            const bool inOrder = !unsettled_ && (entries_.empty() || group > entries_.back().group);
            if (!inOrder) {
                if (!unsettled_) sorted_ = entries_.size();
                appended_.emplace(group, index);
                unsettled_ = true;
            }
            entries_.push_back(Entry{group, static_cast<uint32_t>(ids_.size()), 0, 0});
        }
        last_ = index;
    }
    Entry& entry = entries_[index];
    if (entry.count >= kMaxIds) return false;
    const size_t capacity = Capacity(entry);
    const bool atEnd = entry.begin + capacity == ids_.size();
    if (entry.count < capacity) {
        ids_[entry.begin + entry.count] = id;
    } else if (atEnd && entry.spread == 0) {
        if (ids_.size() + 1 > kMaxPoolIds || !ids_.push_back(id)) return false;
    } else if (atEnd) {
        // A moved list at the end grows in place to the next power of two.
        const size_t grown = entry.begin + 2 * capacity;
        if (grown > kMaxPoolIds || !ids_.resize(grown)) return false;
        ids_[entry.begin + entry.count] = id;
    } else {
        const size_t room = std::bit_ceil(static_cast<size_t>(entry.count) + 1);
        const size_t begin = ids_.size();
        if (begin + room > kMaxPoolIds || !ids_.resize(begin + room)) return false;
        if (entry.count > 0)
            std::memmove(ids_.data() + begin, ids_.data() + entry.begin,
                         entry.count * sizeof(uint16_t));
        entry.begin = static_cast<uint32_t>(begin);
        entry.spread = 1;
        ids_[entry.begin + entry.count] = id;
    }
    ++entry.count;
    return true;
}

bool KRepFrameMap::AddGroup(int32_t group, const uint16_t* ids, size_t count) {
    if (count > kMaxIds || (count > 0 && ids == nullptr)) return false;
    // Lists Append left out of order would be missed by the duplicate check below.
    if (!appended_.empty()) Settle();
    if (ids_.size() + count > kMaxPoolIds) return false;
    if (!unsettled_ && !entries_.empty() && group <= entries_.back().group) {
        const size_t index = LowerBound(group);
        if (index < entries_.size() && entries_[index].group == group) return false;
        unsettled_ = true;
    }
    const uint32_t begin = static_cast<uint32_t>(ids_.size());
    if (!ids_.append(ids, count)) return false;
    entries_.push_back(Entry{group, begin, static_cast<uint16_t>(count), 0});
    return true;
}

void KRepFrameMap::Reserve(size_t groups, size_t ids) {
    entries_.reserve(entries_.size() + groups);
    ids_.reserve(ids_.size() + ids);
}

void KRepFrameMap::Settle() const {
    if (!unsettled_) return;
    // Entries added by AddGroup have increasing `begin` in the order they came, so sorting by
    // (group, begin) keeps the first list of a group first.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.group != b.group ? a.group < b.group : a.begin < b.begin;
    });
    const auto kept =
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return a.group == b.group; });
    entries_.erase(kept, entries_.end());
    appended_.clear();
    unsettled_ = false;
    last_ = SIZE_MAX;
}

int KRepFrameMap::GroupCount() const {
    Settle();
    return static_cast<int>(entries_.size());
}

size_t KRepFrameMap::IdCount(int32_t group) const {
    // The recorder asks once per new group while it appends: with ticks that run backwards a
    // settling read here would sort the whole map at every group. Appends out of order are found
    // through their index instead, as Append finds them; only AddGroup's disorder is settled.
    if (unsettled_ && appended_.empty()) Settle();
    const size_t index = FindForAppend(group);
    return index == SIZE_MAX ? 0 : entries_[index].count;
}

KRepFrameMap::const_iterator KRepFrameMap::begin() const {
    Settle();
    return const_iterator(this, 0);
}

KRepFrameMap::const_iterator KRepFrameMap::end() const {
    Settle();
    return const_iterator(this, entries_.size());
}

KRepFrameMap::Group KRepFrameMap::GroupAt(size_t index) const {
    const Entry& entry = entries_[index];
    const uint16_t* first = ids_.data() + entry.begin;
    return Group{entry.group, IdSpan{first, first + entry.count}};
}

KRepFrameMap::Map KRepFrameMap::ToMap() const {
    Map copy;
    for (const auto& [group, ids] : *this)
        copy.emplace(group, ids.ToList());
    return copy;
}

size_t KRepFrameMap::HeapBytes() const {
    // An index node: the pair, three links and the colour, rounded as the allocator does.
    constexpr size_t kIndexNodeBytes = sizeof(std::pair<const int32_t, size_t>) + 4 * sizeof(void*);
    return entries_.capacity() * sizeof(Entry) + ids_.capacity() * sizeof(uint16_t) +
           appended_.size() * kIndexNodeBytes;
}

void KRepFrameMap::Clear() {
    // Swapping with empty vectors gives the memory back; clear() would keep it.
    std::vector<Entry>().swap(entries_);
    ids_.Release();
    appended_.clear();
    unsettled_ = false;
    last_ = SIZE_MAX;
}

}  // namespace yq
