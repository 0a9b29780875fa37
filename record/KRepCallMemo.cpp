#include "record/KRepCallMemo.h"

#include <cstring>

namespace yq {

size_t KRepCallMemo::SlotOf(const uint8_t* pointer, int32_t type) {
    // Host buffers are aligned, so the low bits carry little; fold the address and the type.
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    value = (value ^ (value >> 17) ^ static_cast<uint64_t>(type) * 0x9E3779B97F4A7C15ull) *
            0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(value >> 40) % kSlots;
}

uint16_t KRepCallMemo::Find(const Call& call, uint32_t serial) const {
    if (call.bytes == nullptr) return 0;
    const Slot& slot = slots_[SlotOf(call.bytes, call.type)];
    if (slot.id == 0 || slot.serial != serial || slot.pointer != call.bytes) return 0;
    const Call& kept = slot.call;
    if (kept.type != call.type || kept.size != call.size || kept.textLength != call.textLength ||
        slot.textNull != (call.text == nullptr))
        return 0;
    for (int i = 0; i < kFields; ++i)
        if (kept.fields[i] != call.fields[i]) return 0;
    if (call.size != 0 && std::memcmp(kept.bytes, call.bytes, call.size) != 0) return 0;
    if (call.textLength != 0 && std::memcmp(kept.text, call.text, call.textLength) != 0) return 0;
    return slot.id;
}

void KRepCallMemo::Remember(const Call& call, uint16_t id, uint32_t serial, bool newCommand) {
    if (call.bytes == nullptr || id == 0) return;
    Slot& slot = slots_[SlotOf(call.bytes, call.type)];
    const size_t need = call.size + call.textLength;
    if (need > slot.copy.capacity() && !newCommand) {
        // Forget what the slot held rather than grow it for a known command.
        slot.id = 0;
        return;
    }
    // The buffer only grows: resizing it down and up again would zero the bytes copied over
    // next.
    if (slot.copy.size() < need) slot.copy.resize(need);
    if (call.size != 0) std::memcpy(slot.copy.data(), call.bytes, call.size);
    if (call.textLength != 0) std::memcpy(slot.copy.data() + call.size, call.text, call.textLength);
    slot.pointer = call.bytes;
    slot.call = call;
    slot.call.bytes = slot.copy.data();
    slot.call.text = reinterpret_cast<const char*>(slot.copy.data() + call.size);
    slot.textNull = call.text == nullptr;
    slot.id = id;
    slot.serial = serial;
}

void KRepCallMemo::Clear() {
    for (Slot& slot : slots_) {
        slot.id = 0;
        slot.pointer = nullptr;
        std::vector<uint8_t>().swap(slot.copy);
    }
}

}  // namespace yq
