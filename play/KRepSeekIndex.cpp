#include "play/KRepSeekIndex.h"

#include <algorithm>
#include <cstring>

#include "play/KRepDispatch.h"

namespace yq {

namespace {

constexpr bool IsLeadInStop(int32_t type) {
    return type == 11 || type == 13 || type == 14;
}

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
    std::deque<KRepOwnedCommand>().swap(kept_);
    std::vector<uint8_t>().swap(opening_);
    std::vector<LeadInCall>().swap(leadIn_);
    leadInStop_ = 0;
}

void KRepSeekIndex::SetOpeningBuffer(const uint8_t* buffer) {
    opening_.assign(buffer, buffer + KRepDispatch::kDrawListBufferSize);
}

void KRepSeekIndex::AddLeadInCall(const KRepCommand& command, const uint8_t* buffer) {
    const int32_t type = command.GetType();
    if ((type != 1 && type != 12) || !KRepDispatch::IsDispatched(command)) return;
    LeadInCall call;
    call.command = KRepOwnedCommand::CopyOf(command);
    if (!call.command.HasBlock()) return;
    const int bytes = KRepDispatch::ListBytesOf(command);
    call.list.assign(buffer, buffer + bytes);
    leadIn_.push_back(std::move(call));
}

void KRepSeekIndex::KeepOpeningUpTo(int bytes) {
    if (bytes < 0 || static_cast<size_t>(bytes) >= opening_.size()) return;
    opening_.resize(static_cast<size_t>(bytes));
    opening_.shrink_to_fit();
}

bool KRepSeekIndex::KeepLatest(Walk* walk) {
    for (int i = 0; i < kStateTypes; ++i) {
        if (walk->latest[i] == nullptr || walk->kept[i] >= 0) continue;
        KRepOwnedCommand copy = KRepOwnedCommand::CopyOf(*walk->latest[i]);
        if (!copy.HasBlock()) return false;
        kept_.push_back(std::move(copy));
        walk->kept[i] = static_cast<int>(kept_.size()) - 1;
        walk->latest[i] = &kept_.back().Record();
    }
    return true;
}

bool KRepSeekIndex::AddBank(const KRepFrameMap& frames, const Walk& walk) {
    Checkpoint checkpoint;
    if (!firstGroup_.empty()) {
        checkpoint.buffer.assign(walk.buffer, walk.buffer + walk.highWater);
        std::copy(walk.kept, walk.kept + kStateTypes, checkpoint.latest);
    }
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
    const int found = static_cast<int>(after - firstGroup_.begin());
    *bank = found;
    *position = index - firstGroup_[static_cast<size_t>(found - 1)];
    return true;
}

int KRepSeekIndex::FirstGroupOf(int bank) const {
    if (bank < 1 || bank > BankCount()) return -1;
    return firstGroup_[static_cast<size_t>(bank - 1)];
}

void KRepSeekIndex::StartWalkAt(int bank, Walk* walk) const {
    std::memcpy(walk->buffer, opening_.data(), opening_.size());
    walk->highWater = 0;
    for (int i = 0; i < kStateTypes; ++i) {
        walk->latest[i] = nullptr;
        walk->kept[i] = -1;
    }
    if (bank < 1 || bank > BankCount()) return;
    const Checkpoint& checkpoint = checkpoints_[static_cast<size_t>(bank - 1)];
    if (!checkpoint.buffer.empty())
        std::memcpy(walk->buffer, checkpoint.buffer.data(), checkpoint.buffer.size());
    walk->highWater = static_cast<int>(checkpoint.buffer.size());
    for (int i = 0; i < kStateTypes; ++i) {
        const int kept = checkpoint.latest[i];
        if (kept < 0) continue;
        walk->kept[i] = kept;
        walk->latest[i] = &kept_[static_cast<size_t>(kept)].Record();
    }
}

void KRepSeekIndex::WalkCommand(const KRepCommand* command, KRepStringDict* strings,
                                KRepPointDict* points, KRepNamedRefDict* namedRefs, Walk* walk) {
    // The conditions under which PlayFrame's dispatch makes a call: a resolved id, a block at
    // least its type's minimum.
    if (command == nullptr || !KRepDispatch::IsDispatched(*command)) return;
    const int listBytes = KRepDispatch::ListBytesOf(*command);
    if (listBytes > 0) {
        if (listBytes > walk->capacity) return;
        KRepDispatch::DecodeListOf(*command, walk->buffer, strings, points, namedRefs);
        walk->highWater = std::max(walk->highWater, listBytes);
        return;
    }
    const int slot = StateSlot(command->GetType());
    if (slot < 0) return;
    walk->latest[slot] = command;
    walk->kept[slot] = -1;
}

void KRepSeekIndex::WalkLeadInPart(int position, const KRepFrameMap& frames,
                                   KRepCommandDict* commands, KRepStringDict* strings,
                                   KRepPointDict* points, KRepNamedRefDict* namedRefs, Walk* walk) {
    int at = 0;
    for (auto group = frames.begin(); group != frames.end(); ++group, ++at) {
        if (at < position) continue;
        for (uint16_t id : group->second) {
            const KRepCommand* command = commands->PeekById(id);
            if (command == nullptr) continue;
            if (IsLeadInStop(command->GetType())) return;
            if (!KRepDispatch::IsDispatched(*command)) continue;
            const int listBytes = KRepDispatch::ListBytesOf(*command);
            if (listBytes == 0 || listBytes > walk->capacity) continue;
            KRepDispatch::DecodeListOf(*command, walk->buffer, strings, points, namedRefs);
            walk->highWater = std::max(walk->highWater, listBytes);
        }
        return;
    }
}

int64_t KRepSeekIndex::HeapBytes() const {
    int64_t bytes = static_cast<int64_t>(
        ticks_.capacity() * sizeof(int32_t) + firstGroup_.capacity() * sizeof(int32_t) +
        checkpoints_.capacity() * sizeof(Checkpoint) + opening_.capacity() +
        leadIn_.capacity() * sizeof(LeadInCall));
    for (const Checkpoint& checkpoint : checkpoints_)
        bytes += checkpoint.buffer.capacity();
    for (const KRepOwnedCommand& command : kept_)
        bytes += static_cast<int64_t>(sizeof(KRepOwnedCommand)) + command.Record().BlockSize();
    for (const LeadInCall& call : leadIn_)
        bytes += call.command.Record().BlockSize() + static_cast<int64_t>(call.list.capacity());
    return bytes;
}

}  // namespace yq
