// The interning tables: every distinct value gets a 16-bit id, so a replay stores it once.
//
// One shape, KRepDict, serves four tables. Each holds
//   - a forward map  key -> id, ordered by the table's key order (filled by the recorder, walked
//     by the writer in key order), and
//   - a reverse side id -> entry, indexed by id (filled by the file reader, read by the player),
// and a walk cursor over the forward map. In practice only one of the two maps of a table is ever
// filled, so a table never holds one block or one text twice and may release both maps on Clear.
//
// Ids are 1, 2, 3, ... in order of first appearance: a new key gets Count() + 1. Id 0 is never
// handed out and means "none". Keys are never removed one by one, so no id is ever given twice
// until Clear starts again at 1. A table holds at most kMaxKeys (65,535) keys, the largest
// number of distinct non-zero 16-bit ids; once full, an absent key is not added.
//
// Present-key lookups allocate nothing: the string table probes its map with a view of the
// caller's bytes (transparent comparator) and copies them only for a new key; the command table
// compares the caller's record in place.
//
// The tables are not synchronised; one thread uses a table at a time (the bank hand-over).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "model/KRepCommand.h"
#include "model/KRepNamedRef.h"
#include "model/KRepOwnedCommand.h"
#include "model/KRepPackedPoint.h"

namespace yq {

// Key of the string table: a heap copy of the bytes (no terminator) and their length.
// A key of length 0 has no copy (bytes is null).
struct KRepString {
    const uint8_t* bytes;
    uint16_t length;
};

// String order: shorter first, then the bytes unsigned from the first. Transparent, so the map
// can be probed with a std::string_view over bytes the table does not own.
struct KRepStringOrder {
    using is_transparent = void;

    static bool Less(const uint8_t* a, size_t lengthA, const uint8_t* b, size_t lengthB) {
        if (lengthA != lengthB) return lengthA < lengthB;
        return lengthA != 0 && std::memcmp(a, b, lengthA) < 0;
    }
    static const uint8_t* Bytes(std::string_view text) {
        return reinterpret_cast<const uint8_t*>(text.data());
    }
    bool operator()(const KRepString& a, const KRepString& b) const {
        return Less(a.bytes, a.length, b.bytes, b.length);
    }
    bool operator()(const KRepString& a, std::string_view b) const {
        return Less(a.bytes, a.length, Bytes(b), b.size());
    }
    bool operator()(std::string_view a, const KRepString& b) const {
        return Less(Bytes(a), a.size(), b.bytes, b.length);
    }
};

struct KRepNamedRefOrder {
    bool operator()(const KRepNamedRef& a, const KRepNamedRef& b) const {
        return KRepNamedRef::Less(a, b);
    }
};

struct KRepPointOrder {
    bool operator()(const KRepPackedPoint& a, const KRepPackedPoint& b) const {
        return KRepPackedPoint::Less(a, b);
    }
};

struct KRepCommandOrder {
    bool operator()(const KRepCommand& a, const KRepCommand& b) const {
        return KRepCommand::Less(a, b);
    }
};

// What a table releases on Clear and destruction.
struct KRepOwnsNothing {
    template <class T>
    static void Release(const T&) {}
};

struct KRepOwnsStrings {
    // Key copies are allocated by the table itself; the bytes are const only to the map.
    static void Release(const KRepString& key) { std::free(const_cast<uint8_t*>(key.bytes)); }
    static void Release(char* text) { std::free(text); }
};

struct KRepOwnsBlocks {
    static void Release(const KRepCommand& command) { std::free(command.GetBlock()); }
};

template <class Key, class Entry, class Order, class Owner>
class KRepDict {
  public:
    using ForwardMap = std::map<Key, uint16_t, Order>;

    static constexpr int kMaxKeys = 65535;

    KRepDict() = default;
    KRepDict(const KRepDict&) = delete;
    KRepDict& operator=(const KRepDict&) = delete;
    ~KRepDict() { Clear(); }

    // Entries of the forward map (the writer writes this ahead of the pairs).
    int Count() const { return static_cast<int>(forward_.size()); }
    // Entries of the reverse map, stored empty entries of gaps included.
    int ReverseCount() const { return reverseCount_; }

    // Starts a walk of the forward map from the smallest key; returns Count().
    int BeginWalk() {
        cursor_ = forward_.begin();
        handed_ = 0;
        toHand_ = Count();
        return toHand_;
    }

    // Hands out the key and id at the cursor and moves on; false when the walk is done.
    bool NextEntry(const Key** key, uint16_t* id) {
        if (handed_ >= toHand_ || cursor_ == forward_.end()) return false;
        if (key != nullptr) *key = &cursor_->first;
        if (id != nullptr) *id = cursor_->second;
        ++cursor_;
        ++handed_;
        return true;
    }

    // Empties both maps and releases what the table owns. A walk in progress ends: the cursor
    // would otherwise point into freed nodes.
    void Clear() {
        for (const auto& [key, id] : forward_)
            Owner::Release(key);
        for (size_t id = 0; id < present_.size(); ++id) {
            if (present_[id] != 0) Owner::Release(slots_[id]);
        }
        forward_.clear();
        // The slots keep their capacity: the player refills the same tables bank after bank.
        slots_.clear();
        present_.clear();
        reverseCount_ = 0;
        cursor_ = forward_.end();
        handed_ = 0;
        toHand_ = 0;
    }

  protected:
    // Forward lookup by any probe the order accepts; writes the id when present.
    template <class Probe>
    bool Lookup(const Probe& probe, uint16_t* id) const {
        auto it = forward_.find(probe);
        if (it == forward_.end()) return false;
        if (id != nullptr) *id = it->second;
        return true;
    }

    bool Full() const { return Count() >= kMaxKeys; }

    // The by-key FindOrAdd of the named-reference, point and command tables. True: `key` was
    // absent and is added, its new id written. False: present (its id written) or the table
    // full (0 written).
    bool FindOrInsert(const Key& key, uint16_t* id) {
        if (Lookup(key, id)) return false;
        if (Full()) {
            if (id != nullptr) *id = 0;
            return false;
        }
        const uint16_t added = Insert(key);
        if (id != nullptr) *id = added;
        return true;
    }

    // Adds a key known to be absent, the table not full; returns its id (Count() + 1).
    uint16_t Insert(const Key& key) {
        const auto id = static_cast<uint16_t>(Count() + 1);
        forward_.emplace(key, id);
        return id;
    }

    // Stores an entry under an id not yet in the reverse map; false (nothing stored) for id 0
    // or a present id.
    bool Store(uint16_t id, const Entry& entry) {
        if (id == 0) return false;
        if (id >= slots_.size()) {
            slots_.resize(static_cast<size_t>(id) + 1, Entry{});
            present_.resize(static_cast<size_t>(id) + 1, 0);
        }
        if (present_[id] != 0) return false;
        slots_[id] = entry;
        present_[id] = 1;
        ++reverseCount_;
        return true;
    }

    // The entry under an id, null when none is stored.
    const Entry* Stored(uint16_t id) const {
        return id < present_.size() && present_[id] != 0 ? &slots_[id] : nullptr;
    }

    // Null for id 0 and ids above ReverseCount(); an id in range without an entry (a gap in the
    // ids read from a file) gets an empty entry stored, which counts from then on. Allocates
    // nothing: the ids stored are distinct and non-zero, so the largest is at least
    // ReverseCount() and its slot already exists for every id in range.
    Entry* StoredOrGap(uint16_t id) {
        if (id == 0 || id > ReverseCount()) return nullptr;
        if (present_[id] == 0) {
            slots_[id] = Entry{};
            present_[id] = 1;
            ++reverseCount_;
        }
        return &slots_[id];
    }

  private:
    ForwardMap forward_;
    // The reverse side, indexed by id: the player looks an entry up for every command and draw
    // item it plays, so a lookup is one index and never allocates.
    std::vector<Entry> slots_;
    std::vector<uint8_t> present_;
    int reverseCount_ = 0;
    typename ForwardMap::iterator cursor_ = forward_.end();
    int32_t handed_ = 0;
    int32_t toHand_ = 0;
};

// Names and texts. Entries are NUL-terminated heap texts (std::malloc / std::calloc).
class KRepStringDict : public KRepDict<KRepString, char*, KRepStringOrder, KRepOwnsStrings> {
  public:
    // Id of the bytes, added when absent. Size 0: up to the first NUL (excluded). Longer than
    // 65,535 bytes: cut to 65,535. Returns 0 (nothing added) for null bytes, a negative size,
    // a full table or an exhausted heap.
    uint16_t FindOrAdd(const char* bytes, int size);
    // Lookup only, cut as FindOrAdd cuts: true and the id when the text is present. Allocates
    // nothing.
    bool Find(std::string_view text, uint16_t* id) const;
    // Takes over the text only when true: false for id 0, a null text or a present id.
    bool AddById(uint16_t id, char* text);
    // The text under the id; null when none is stored (id 0 included).
    const char* GetById(uint16_t id) const;
};

// Named references of draw lists, copied by value.
class KRepNamedRefDict
    : public KRepDict<KRepNamedRef, KRepNamedRef, KRepNamedRefOrder, KRepOwnsNothing> {
  public:
    // True: added, new id written. False: present (its id written), full (0 written), or a null
    // key (nothing written).
    bool FindOrAdd(const KRepNamedRef* key, uint16_t* id);
    // Copies the entry; false for id 0, a null entry or a present id.
    bool AddById(uint16_t id, const KRepNamedRef* entry);
    // Null for id 0 and ids above ReverseCount(); a gap stores and returns nine zero bytes.
    KRepNamedRef* GetById(uint16_t id);
};

// Packed points of draw lists, copied by value.
class KRepPointDict
    : public KRepDict<KRepPackedPoint, KRepPackedPoint, KRepPointOrder, KRepOwnsNothing> {
  public:
    // As KRepNamedRefDict::FindOrAdd.
    bool FindOrAdd(const KRepPackedPoint* key, uint16_t* id);
    // As KRepNamedRefDict::AddById.
    bool AddById(uint16_t id, const KRepPackedPoint* entry);
    // As KRepNamedRefDict::GetById; a gap stores and returns eight zero bytes.
    KRepPackedPoint* GetById(uint16_t id);
};

// Command records of one bank. The table owns the blocks of the records it holds in either map;
// a block comes in through a KRepOwnedCommand, which frees it when the table does not keep it.
class KRepCommandDict
    : public KRepDict<KRepCommand, KRepCommand, KRepCommandOrder, KRepOwnsBlocks> {
  public:
    // True: added, new id written. False: present (its id written), full (0 written), or a
    // holder without a block or with a size word below 2 (nothing written).
    bool FindOrAdd(KRepOwnedCommand key, uint16_t* id);
    // Lookup only; never takes or copies the block, allocates nothing.
    bool Find(const KRepCommand& key, uint16_t* id) const;
    // True: stored under `id`. False for id 0, a holder without a block or with a size word
    // below 2, or a present id. The block's size word must be its allocation; the file reader
    // sees to that.
    bool AddById(uint16_t id, KRepOwnedCommand entry);
    // Null for id 0 and ids above ReverseCount(); a gap stores and returns type 0 without block.
    KRepCommand* GetById(uint16_t id);
};

}  // namespace yq
