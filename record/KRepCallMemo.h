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
// Placement. Entries are kept in sets of kWays, the set chosen by the pointer and the type; a
// pointer has at most one entry (a call at a pointer the set holds replaces that entry), and a
// new pointer takes a way that holds nothing valid, else the way used longest ago. A scene's few
// hundred buffers then rarely push one another out, as they did when each address had a single
// slot of its own (a minimap sharing its slot with a label was encoded and hashed anew at every
// sampled tick).
//
// Bytes by reference. A call whose bytes its command's block holds as they are (the type-21
// minimap: its data field is the bytes, then zeros) is remembered by where they lie in the
// block the current bank holds, not by a copy: the bank's blocks neither change nor move while
// its serial holds, and an entry of another serial is never compared.
//
// Allocation. Remembering a call copies its bytes into the way's own buffer. The buffer grows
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

    // A busy scene passes a few hundred buffers and texts per frame.
    static constexpr size_t kWays = 4;
    static constexpr size_t kSets = 256;

    // The id the same call got in the current bank; 0 when it is not remembered.
    uint16_t Find(const Call& call, uint32_t serial) const;
    // Remembers the call and its command's id under `serial`. `newCommand`: the command was
    // added to the bank by this call (the way's buffer may grow). `inBank` (null for none): the
    // call's bytes as the current bank's block holds them, for a call without a text; they are
    // then not copied.
    void Remember(const Call& call, uint16_t id, uint32_t serial, bool newCommand,
                  const uint8_t* inBank = nullptr);
    // Forgets every call and frees the buffers.
    void Clear();

  private:
    struct Entry {
        Call call;  // `bytes` and `text` point into `copy`, or `bytes` into the bank
        uint16_t id = 0;
        uint32_t serial = 0;
        bool textNull = true;
        std::vector<uint8_t> copy;  // the bytes, then the text
    };
    // What a lookup reads first, one cache line per set: the pointer and type of each way and
    // when it was last used (a count of lookups and remembers, for the choice of a way only).
    struct alignas(64) Set {
        const uint8_t* pointer[kWays] = {};
        int32_t type[kWays] = {};
        uint32_t used[kWays] = {};
    };
    static size_t SetOf(const uint8_t* pointer, int32_t type);
    // The way of `set` holding the call's pointer and type; kWays for none.
    static size_t WayOf(const Set& set, const Call& call);

    // `used` and `clock_` only order the ways for replacement; they decide no answer.
    mutable Set sets_[kSets];
    mutable uint32_t clock_ = 0;
    Entry entries_[kSets * kWays];
};

}  // namespace yq
