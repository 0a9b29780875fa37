/*
 * Turns the opening buffer and the banks handed over one by one into checkpoints from which a seek
 * can resume. StartWalkAt lays the opening bytes and then a bank's checkpoint into a walk; the
 * walk notes list ids and state commands group by group, and DecodeLists writes the noted lists
 * into the buffer when the bank's part ends. KeepLatest must then run before the bank's table is
 * emptied, and AddBank after it, since the checkpoint stores the indexes KeepLatest assigns.
 * Failure to copy, pack or unpack is reported as false.
 */
#include "play/KRepSeekIndex.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "play/KRepDispatch.h"

namespace yq {

namespace {

// WalkLeadInPart tests this before IsDispatched, so a command of these types ends the lead-in even
// when its block is too short for a host call.
constexpr bool IsLeadInStop(int32_t type) {
    return type == 11 || type == 13 || type == 14;
}

// The result indexes the walk's parallel arrays latest, latestId and kept: type 20 gives 1, a type
// that is no state command gives -1.
int StateSlot(int32_t type) {
    for (int i = 0; i < KRepSeekIndex::kStateTypes; ++i)
        if (KRepSeekIndex::kStateType[i] == type) return i;
    return -1;
}

}  // namespace

void KRepSeekIndex::Clear() {
    // Swapped with empty containers, so the memory is given back and not only emptied.
    std::vector<int32_t>().swap(ticks_);
    std::vector<int32_t>().swap(firstGroup_);
    std::vector<Checkpoint>().swap(checkpoints_);
    std::deque<KeptCommand>().swap(kept_);
    std::vector<uint8_t>().swap(opening_);
    std::vector<LeadInCall>().swap(leadIn_);
    leadInStop_ = 0;
}

// `buffer` must hold all 255 * 212 = 54060 bytes, as the whole size is copied whatever has been
// written there.
void KRepSeekIndex::SetOpeningBuffer(const uint8_t* buffer) {
    opening_.assign(buffer, buffer + KRepDispatch::kDrawListBufferSize);
}

void KRepSeekIndex::AddLeadInCall(const KRepCommand& command, const uint8_t* buffer) {
    const int32_t type = command.GetType();
    if ((type != 1 && type != 12) || !KRepDispatch::IsDispatched(command)) return;
    LeadInCall call;
    call.command = KRepOwnedCommand::CopyOf(command);
    // A call whose block could not be copied is dropped, so every entry of leadIn_ has a block;
    // HeapBytes reads Record() without asking.
    if (!call.command.HasBlock()) return;
    // This is 0 for type 1, whose list therefore stays empty.
    const int bytes = KRepDispatch::ListBytesOf(command);
    call.list.assign(buffer, buffer + bytes);
    leadIn_.push_back(std::move(call));
}

void KRepSeekIndex::KeepOpeningUpTo(int bytes) {
    // The opening buffer can shrink but never grow here; a size at or above the present one
    // changes nothing.
    if (bytes < 0 || static_cast<size_t>(bytes) >= opening_.size()) return;
    opening_.resize(static_cast<size_t>(bytes));
    opening_.shrink_to_fit();
}

void KRepSeekIndex::EntryOffsets::Clear() {
    offsets_.clear();
    followed_ = nullptr;
    capacity_ = 0;
    longest_ = 0;
    highestKept_ = 0;
}

void KRepSeekIndex::EntryOffsets::FollowLongestList(const KRepCommandDict* commands, int capacity) {
    followed_ = commands;
    capacity_ = capacity;
    longest_ = 0;
    highestKept_ = 0;
}

int KRepSeekIndex::EntryOffsets::LongestList() const {
    if (followed_ == nullptr || highestKept_ > followed_->ReverseCount()) return -1;
    return longest_;
}

void KRepSeekIndex::EntryOffsets::OnEntry(Section section, int64_t offset, uint16_t id, int type,
                                          int, bool kept) {
    if (section != kBankSection || !kept) return;
    // Appended in reading order, so when an id occurs twice OffsetOf, which searches from the
    // back, finds the later entry.
    if (type == 21) offsets_.push_back({id, offset});
    if (followed_ == nullptr) return;
    // Raised for every kept type and not just for lists, because LongestList has to notice any id
    // beyond the reach of a lookup.
    highestKept_ = std::max(highestKept_, id);
    // Only lists count (ListBytesOf is 0 for every other type).
    if (type != 11 && type != 12) return;
    const KRepCommand* command = followed_->StoredById(id);
    if (command == nullptr) return;
    const int listBytes = KRepDispatch::ListBytesOf(*command);
    // A list above the capacity is left out, not cut down: with a capacity of 1000, lists of 400
    // and 1200 bytes give 400.
    if (listBytes <= capacity_) longest_ = std::max(longest_, listBytes);
}

int64_t KRepSeekIndex::EntryOffsets::OffsetOf(uint16_t id) const {
    for (auto entry = offsets_.rbegin(); entry != offsets_.rend(); ++entry)
        if (entry->first == id) return entry->second;
    return -1;
}

bool KRepSeekIndex::KeepLatest(Walk* walk, const EntryOffsets& offsets) {
    for (int i = 0; i < kStateTypes; ++i) {
        const KRepCommand* latest = walk->latest[i];
        // An index already in `kept` means the command came from an earlier bank and is stored;
        // later checkpoints share that one copy.
        if (latest == nullptr || walk->kept[i] >= 0) continue;
        KeptCommand kept;
        kept.type = latest->GetType();
        kept.size = latest->BlockSize();
        // A type-21 command with no recorded offset falls through to a full copy, like the other
        // types.
        kept.entryAt = kept.type == 21 ? offsets.OffsetOf(walk->latestId[i]) : -1;
        if (kept.entryAt < 0) {
            kept.copy = KRepOwnedCommand::CopyOf(*latest);
            if (!kept.copy.HasBlock()) return false;
        }
        // Walks hold pointers to records in kept_, and appending to a deque does not move its
        // elements; a vector could move them when it grows.
        kept_.push_back(std::move(kept));
        walk->kept[i] = static_cast<int>(kept_.size()) - 1;
        // Repointed away from the bank's table. A command kept as an offset has no record to point
        // to, so it leaves null here while `kept` still names it.
        walk->latest[i] = kept_.back().copy.HasBlock() ? &kept_.back().copy.Record() : nullptr;
    }
    return true;
}

bool KRepSeekIndex::AddBank(const KRepFrameMap& frames, const Walk& walk) {
    Checkpoint checkpoint;
    // The first bank gets an empty checkpoint: 0 bytes and no latest commands, which StartWalkAt
    // reads as the opening state alone.
    if (!firstGroup_.empty()) {
        checkpoint.bytes = walk.highWater;
        // compressBound gives the worst-case size; compress2 then overwrites `packed` with the
        // size really used, to which the buffer is cut.
        uLongf packed = compressBound(static_cast<uLong>(walk.highWater));
        checkpoint.buffer.resize(packed);
        if (compress2(checkpoint.buffer.data(), &packed, walk.buffer,
                      static_cast<uLong>(walk.highWater), Z_DEFAULT_COMPRESSION) != Z_OK)
            return false;
        checkpoint.buffer.resize(packed);
        checkpoint.buffer.shrink_to_fit();
        std::copy(walk.kept, walk.kept + kStateTypes, checkpoint.latest);
    }
    // Nothing is appended before the packing has succeeded, so firstGroup_ and checkpoints_ stay
    // parallel. Banks of 3, 0 and 4 groups get the first indexes 0, 3 and 3.
    firstGroup_.push_back(static_cast<int32_t>(ticks_.size()));
    checkpoints_.push_back(std::move(checkpoint));
    ticks_.reserve(ticks_.size() + frames.size());
    for (auto group = frames.begin(); group != frames.end(); ++group)
        ticks_.push_back(group->first);
    return true;
}

int32_t KRepSeekIndex::Tick(int index) const {
    if (index < 0 || index >= GroupCount()) return -1;
    return ticks_[static_cast<size_t>(index)];
}

bool KRepSeekIndex::Locate(int index, int* bank, int* position) const {
    if (index < 0 || index >= GroupCount()) return false;
    // The last bank whose first group is at or before `index`; a bank without groups shares its
    // first index with the next one and is passed over.
    auto after = std::upper_bound(firstGroup_.begin(), firstGroup_.end(), index);
    // upper_bound's distance from the start is already the 1-based bank. With first indexes 0, 3,
    // 3, group 2 gives bank 1, position 2, and group 3 gives bank 3, position 0.
    const int found = static_cast<int>(after - firstGroup_.begin());
    *bank = found;
    *position = index - firstGroup_[static_cast<size_t>(found - 1)];
    return true;
}

// For a bank without groups this is the next bank's first index, or GroupCount() when no group
// follows.
int KRepSeekIndex::FirstGroupOf(int bank) const {
    if (bank < 1 || bank > BankCount()) return -1;
    return firstGroup_[static_cast<size_t>(bank - 1)];
}

// The walk's buffer must hold at least BufferBytes() bytes. The opening bytes go in first because
// the checkpoint then overwrites only the part below its high water.
bool KRepSeekIndex::StartWalkAt(int bank, Walk* walk) const {
    // A replay without any draw list keeps no opening bytes, and its walk may have no buffer.
    if (!opening_.empty()) std::memcpy(walk->buffer, opening_.data(), opening_.size());
    walk->highWater = 0;
    for (int i = 0; i < kStateTypes; ++i) {
        walk->latest[i] = nullptr;
        walk->latestId[i] = 0;
        walk->kept[i] = -1;
    }
    if (bank < 1 || bank > BankCount()) return true;
    const Checkpoint& checkpoint = checkpoints_[static_cast<size_t>(bank - 1)];
    for (int i = 0; i < kStateTypes; ++i) {
        const int kept = checkpoint.latest[i];
        if (kept < 0) continue;
        // Carrying the index over keeps KeepLatest from storing the same command again if no later
        // one replaces it.
        walk->kept[i] = kept;
        const KeptCommand& command = kept_[static_cast<size_t>(kept)];
        walk->latest[i] = command.copy.HasBlock() ? &command.copy.Record() : nullptr;
    }
    if (checkpoint.bytes == 0) return true;
    // uncompress takes the room available and returns the length written, which must match the
    // checkpoint's exactly.
    uLongf unpacked = static_cast<uLongf>(walk->capacity);
    if (checkpoint.bytes > walk->capacity ||
        uncompress(walk->buffer, &unpacked, checkpoint.buffer.data(),
                   static_cast<uLong>(checkpoint.buffer.size())) != Z_OK ||
        unpacked != static_cast<uLongf>(checkpoint.bytes))
        return false;
    walk->highWater = checkpoint.bytes;
    return true;
}

void KRepSeekIndex::WalkCommand(uint16_t id, const KRepCommand* command, Walk* walk) {
    // The conditions under which PlayFrame's dispatch makes a call: a resolved id, a block at
    // least its type's minimum.
    if (command == nullptr || !KRepDispatch::IsDispatched(*command)) return;
    // A list of zero items also gives 0 and falls through, where StateSlot turns it away.
    const int listBytes = KRepDispatch::ListBytesOf(*command);
    if (listBytes > 0) {
        if (listBytes <= walk->capacity) walk->lists.push_back(id);
        return;
    }
    const int slot = StateSlot(command->GetType());
    if (slot < 0) return;
    walk->latest[slot] = command;
    walk->latestId[slot] = id;
    // Marks the pointer as belonging to the bank's table, so the next KeepLatest has to store this
    // command.
    walk->kept[slot] = -1;
}

void KRepSeekIndex::WalkLeadInPart(int position, const KRepFrameMap& frames,
                                   const KRepCommandDict* commands, Walk* walk) {
    int at = 0;
    for (auto group = frames.begin(); group != frames.end(); ++group, ++at) {
        if (at < position) continue;
        for (uint16_t id : group->second) {
            const KRepCommand* command = commands->PeekById(id);
            if (command == nullptr) continue;
            // Type 11 stops the part here, so the lists noted below are all of type 12.
            if (IsLeadInStop(command->GetType())) return;
            if (!KRepDispatch::IsDispatched(*command)) continue;
            const int listBytes = KRepDispatch::ListBytesOf(*command);
            if (listBytes == 0 || listBytes > walk->capacity) continue;
            walk->lists.push_back(id);
        }
        return;
    }
}

void KRepSeekIndex::DecodeLists(const KRepCommandDict& commands, KRepStringDict* strings,
                                KRepPointDict* points, KRepNamedRefDict* namedRefs, Walk* walk) {
    std::vector<uint16_t>& lists = walk->lists;
    if (lists.empty()) return;
    // Backwards, keeping the first occurrence of each id met (its last one in playing order);
    // the kept ids are compacted at the end of `lists` in playing order.
    walk->decoded.assign(65536 / 64, 0);
    // Ids 5, 7, 5, 9 become 5, 7, 5, 9 with `kept` at 1, so 7, 5, 9 are decoded. `kept` never
    // drops below `i`, hence no unread id is overwritten.
    size_t kept = lists.size();
    for (size_t i = lists.size(); i-- > 0;) {
        const uint16_t id = lists[i];
        uint64_t& word = walk->decoded[id >> 6];
        const uint64_t bit = uint64_t{1} << (id & 63);
        if ((word & bit) != 0) continue;
        word |= bit;
        lists[--kept] = id;
    }
    for (size_t i = kept; i < lists.size(); ++i) {
        // Not checked for null: each noted id was resolved in this same table when the walk met
        // it.
        const KRepCommand* command = commands.PeekById(lists[i]);
        KRepDispatch::DecodeListOf(*command, walk->buffer, strings, points, namedRefs);
        // Counts all the items the host is handed, even when the decode stopped early at an
        // unresolved reference.
        walk->highWater = std::max(walk->highWater, KRepDispatch::ListBytesOf(*command));
    }
    lists.clear();
}

void KRepSeekIndex::CoverLastBank(const KRepCommandDict& commands, Walk* walk) {
    CoverLastBankWith(LongestListOf(commands, walk->capacity), walk);
}

int KRepSeekIndex::LongestListOf(const KRepCommandDict& commands, int capacity) {
    // The ids a walk can resolve: 1..ReverseCount(), as PeekById sees them.
    int longest = 0;
    const int ids = commands.ReverseCount();
    // The counter is an int because a 16-bit one would wrap after 65535 and never pass a count
    // that high.
    for (int id = 1; id <= ids; ++id) {
        const KRepCommand* command = commands.PeekById(static_cast<uint16_t>(id));
        if (command == nullptr) continue;
        const int listBytes = KRepDispatch::ListBytesOf(*command);
        if (listBytes <= capacity) longest = std::max(longest, listBytes);
    }
    return longest;
}

void KRepSeekIndex::CoverLastBankWith(int longestList, Walk* walk) {
    // Only ever raises the mark, so bytes written by earlier banks stay covered.
    walk->highWater = std::max(walk->highWater, longestList);
}

int64_t KRepSeekIndex::HeapBytes() const {
    int64_t bytes = static_cast<int64_t>(
        ticks_.capacity() * sizeof(int32_t) + firstGroup_.capacity() * sizeof(int32_t) +
        checkpoints_.capacity() * sizeof(Checkpoint) + opening_.capacity() +
        leadIn_.capacity() * sizeof(LeadInCall));
    for (const Checkpoint& checkpoint : checkpoints_)
        bytes += checkpoint.buffer.capacity();
    // A deque reports no capacity, so kept commands are counted one by one, each with its copied
    // block if it has one.
    for (const KeptCommand& command : kept_)
        bytes += static_cast<int64_t>(sizeof(KeptCommand)) +
                 (command.copy.HasBlock() ? command.copy.Record().BlockSize() : 0);
    for (const LeadInCall& call : leadIn_)
        bytes += call.command.Record().BlockSize() + static_cast<int64_t>(call.list.capacity());
    return bytes;
}

}  // namespace yq
