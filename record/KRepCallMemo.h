// An exact memo of host calls that hand over bytes by pointer (draw lists of types 11 and 12,
// the type-21 minimap, the type-14 label texts): for the last call seen at each host pointer,
// its other fields and a copy of the bytes it handed over, with the id its command got in the
// current bank. A host that passes an unchanged list, minimap or label again by the same
// pointer is then answered with that id after one comparison of the bytes, instead of encoding
// the list (a name, a named-reference and two to four point lookups per item), interning the
// text and hashing the whole block again for the command lookup.
//
// Exactness. An entry is valid only under the bank serial it was made under: the recorder
// bumps the serial whenever the current bank or point table changes (every swap, every reset).
// Within one serial the string, named-reference, point and command tables only grow, and an id
// once given never changes. A call equal to the entry's, field for field and byte for byte, goes
// through the full path as follows: every name, reference, point and text it interns is present
// (the entry's call interned them), so each lookup returns the id it returned then and changes
// nothing, even in a full table; the encoded block is a function of the call and those ids, so
// it is the entry's block, which the bank holds under the entry's id. A hit therefore yields the
// id, and leaves the tables, exactly as the full path would; the frame-group rules (the group's
// room, the listing, the hand-over at the bank's last id) still run on it.
//
// Allocation. Remembering a call copies its bytes into the slot's own buffer. The buffer grows
// only for a call whose command was new to the bank (capture may allocate for those); a call of
// a command the bank held already is remembered only when the buffer is large enough, so
// capture of a known command never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq {

class KRepCallMemo {
  public:
    // One call: its type, the head fields that decide its block (all of them compared in
    // full), the bytes it hands over and, for type 12, its text (null allowed).
    static constexpr int kFields = 8;
    struct Call {
        int32_t type = 0;
        int32_t fields[kFields] = {};
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        const char* text = nullptr;
        size_t textLength = 0;
    };

    // Direct-mapped by pointer: a few hundred buffers and texts per frame in a busy scene.
    static constexpr size_t kSlots = 512;

    // The id the same call got in the current bank; 0 when it is not remembered.
    uint16_t Find(const Call& call, uint32_t serial) const;
    // Remembers the call and its command's id under `serial`. `newCommand`: the command was
    // added to the bank by this call (the slot's buffer may grow).
    void Remember(const Call& call, uint16_t id, uint32_t serial, bool newCommand);
    // Forgets every call and frees the buffers.
    void Clear();

  private:
    struct Slot {
        const uint8_t* pointer = nullptr;
        Call call;  // `bytes` and `text` point into `copy`
        uint16_t id = 0;
        uint32_t serial = 0;
        bool textNull = true;
        std::vector<uint8_t> copy;  // the bytes, then the text
    };
    static size_t SlotOf(const uint8_t* pointer, int32_t type);

    Slot slots_[kSlots];
};

}  // namespace yq
