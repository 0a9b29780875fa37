#include "record/KRepCallMemo.h"

#include <cstring>

namespace yq {

size_t KRepCallMemo::SetOf(const uint8_t* pointer, int32_t type) {
    // Host buffers are aligned, so the low bits carry little; fold the address and the type.
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    value = (value ^ (value >> 17) ^ static_cast<uint64_t>(type) * 0x9E3779B97F4A7C15ull) *
            0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(value >> 40) % kSets;
}

size_t KRepCallMemo::WayOf(const Set& set, const Call& call) {
    for (size_t way = 0; way < kWays; ++way)
        if (set.pointer[way] == call.bytes && set.type[way] == call.type) return way;
    return kWays;
}

uint16_t KRepCallMemo::Find(const Call& call, uint32_t serial) const {
    if (call.bytes == nullptr) return 0;
    const size_t setIndex = SetOf(call.bytes, call.type);
    Set& set = sets_[setIndex];
    const size_t way = WayOf(set, call);
    if (way == kWays) return 0;
    set.used[way] = ++clock_;
    const Entry& entry = entries_[setIndex * kWays + way];
    if (entry.id == 0 || entry.serial != serial) return 0;
    const Call& kept = entry.call;
    if (kept.size != call.size || kept.textLength != call.textLength ||
        entry.textNull != (call.text == nullptr))
        return 0;
    // Equal as words is equal as bytes: one comparison of the whole array.
    if (std::memcmp(kept.fields, call.fields, sizeof call.fields) != 0) return 0;
    if (call.size != 0 && std::memcmp(kept.bytes, call.bytes, call.size) != 0) return 0;
    if (call.textLength != 0 && std::memcmp(kept.text, call.text, call.textLength) != 0) return 0;
    return entry.id;
}

void KRepCallMemo::Remember(const Call& call, uint16_t id, uint32_t serial, bool newCommand,
                            const uint8_t* inBank) {
    if (call.bytes == nullptr || id == 0) return;
    if (inBank != nullptr && call.text != nullptr) return;
    const size_t setIndex = SetOf(call.bytes, call.type);
    Set& set = sets_[setIndex];
    // Bytes kept in the bank need no room in the way's buffer.
    const size_t need = inBank != nullptr ? 0 : call.size + call.textLength;
    size_t way = WayOf(set, call);
    if (way == kWays) {
        // A way with nothing valid in it, else the one used longest ago (the clock wraps: the
        // oldest is the one furthest behind it).
        way = 0;
        for (size_t w = 0; w < kWays; ++w) {
            const Entry& candidate = entries_[setIndex * kWays + w];
            if (candidate.id == 0 || candidate.serial != serial) {
                way = w;
                break;
            }
            if (clock_ - set.used[w] > clock_ - set.used[way]) way = w;
        }
        // A known command does not push out a valid entry whose buffer it cannot use.
        const Entry& victim = entries_[setIndex * kWays + way];
        if (need > victim.copy.capacity() && !newCommand) return;
    }
    Entry& entry = entries_[setIndex * kWays + way];
    set.pointer[way] = call.bytes;
    set.type[way] = call.type;
    set.used[way] = ++clock_;
    if (need > entry.copy.capacity() && !newCommand) {
        // Forget what the way held (an older call at this pointer) rather than grow it for a
        // known command.
        entry.id = 0;
        return;
    }
    if (inBank != nullptr) {
        entry.call = call;
        entry.call.bytes = inBank;
        entry.textNull = true;
        entry.id = id;
        entry.serial = serial;
        return;
    }
    // The buffer only grows: resizing it down and up again would zero the bytes copied over
    // next.
    if (entry.copy.size() < need) entry.copy.resize(need);
    if (call.size != 0) std::memcpy(entry.copy.data(), call.bytes, call.size);
    if (call.textLength != 0)
        std::memcpy(entry.copy.data() + call.size, call.text, call.textLength);
    entry.call = call;
    entry.call.bytes = entry.copy.data();
    entry.call.text = reinterpret_cast<const char*>(entry.copy.data() + call.size);
    entry.textNull = call.text == nullptr;
    entry.id = id;
    entry.serial = serial;
}

void KRepCallMemo::Clear() {
    for (Set& set : sets_)
        set = Set{};
    clock_ = 0;
    for (Entry& entry : entries_) {
        entry.id = 0;
        std::vector<uint8_t>().swap(entry.copy);
    }
}

}  // namespace yq
