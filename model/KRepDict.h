// The interning tables: every distinct value gets a 16-bit id, so a replay stores it once.
//
// One shape, KRepDict, serves four tables. Each holds
//   - a forward side key -> id (filled by the recorder): the keys in id order and an
//     open-addressing hash index over them, walked by the writer in the table's key order, and
//   - a reverse side id -> entry, indexed by id (filled by the file reader, read by the player).
// In practice only one side of a table is ever filled, so a table never holds one block or one
// text twice and may release both sides on Clear.
//
// Ids are 1, 2, 3, ... in order of first appearance: a new key gets Count() + 1. Id 0 is never
// handed out and means "none". Keys are never removed one by one, so no id is ever given twice
// until Clear starts again at 1. A table holds at most kMaxKeys (65,535) keys, the largest
// number of distinct non-zero 16-bit ids; once full, an absent key is not added.
//
// Present-key lookups allocate nothing: the index is probed with the hash of the caller's bytes
// (a view for the string table, the caller's record in place for the command table), which are
// copied only for a new key.
//
// The key order (the order the file lists a table in) is needed only by the writer, once per
// table: BeginWalk sorts the ids then, on the writer's thread, by fixed-width prefixes of the
// keys that order as the keys do, and by the full order where two prefixes tie; the sorted walk
// is kept until the table changes.
//
// The tables are not synchronised; one thread uses a table at a time (the bank hand-over).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/KRepBlockArena.h"
#include "model/KRepCommand.h"
#include "model/KRepHash.h"
#include "model/KRepNamedRef.h"
#include "model/KRepOwnedCommand.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"

namespace yq {

// A key's sort prefix: two words compared as unsigned numbers, high first. For any two keys,
// a smaller prefix means a smaller key; equal prefixes say nothing.
struct KRepSortPrefix {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator<(const KRepSortPrefix& other) const {
        return high != other.high ? high < other.high : low < other.low;
    }
    bool operator==(const KRepSortPrefix& other) const {
        return high == other.high && low == other.low;
    }
};

// Up to `count` (at most 8) bytes from `bytes` as a big-endian number, missing bytes 0: numbers
// compare as the bytes compare with memcmp.
inline uint64_t BigEndianPrefix(const uint8_t* bytes, size_t available, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | (i < available ? bytes[i] : 0u);
    return value;
}

// Key of the string table: a heap copy of the bytes (no terminator) and their length.
// A key of length 0 has no copy (bytes is null).
struct KRepString {
    const uint8_t* bytes;
    uint16_t length;
};

// String order: shorter first, then the bytes unsigned from the first. Probes are either keys
// or std::string_view over bytes the table does not own.
struct KRepStringOrder {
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

    static uint64_t Hash(const KRepString& key) { return HashBytes(key.bytes, key.length); }
    static uint64_t Hash(std::string_view text) { return HashBytes(text.data(), text.size()); }
    static bool Equal(const KRepString& key, std::string_view text) {
        return key.length == text.size() &&
               (text.empty() || std::memcmp(key.bytes, text.data(), text.size()) == 0);
    }
    static bool Equal(const KRepString& a, const KRepString& b) {
        return a.length == b.length &&
               (a.length == 0 || std::memcmp(a.bytes, b.bytes, a.length) == 0);
    }
    // Length (16 bits), then the first 14 bytes.
    static KRepSortPrefix Prefix(const KRepString& key) {
        KRepSortPrefix prefix;
        prefix.high =
            static_cast<uint64_t>(key.length) << 48 | BigEndianPrefix(key.bytes, key.length, 6);
        prefix.low = key.length > 6 ? BigEndianPrefix(key.bytes + 6, key.length - 6u, 8) : 0;
        return prefix;
    }
};

struct KRepNamedRefOrder {
    bool operator()(const KRepNamedRef& a, const KRepNamedRef& b) const {
        return KRepNamedRef::Less(a, b);
    }
    static uint64_t Hash(const KRepNamedRef& key) { return HashBytes(key.bytes, sizeof key.bytes); }
    static bool Equal(const KRepNamedRef& a, const KRepNamedRef& b) { return a == b; }
    // All nine bytes in memcmp order: the prefix is the whole key.
    static KRepSortPrefix Prefix(const KRepNamedRef& key) {
        KRepSortPrefix prefix;
        prefix.high = BigEndianPrefix(key.bytes, sizeof key.bytes, 8);
        prefix.low = key.bytes[8];
        return prefix;
    }
};

struct KRepPointOrder {
    bool operator()(const KRepPackedPoint& a, const KRepPackedPoint& b) const {
        return KRepPackedPoint::Less(a, b);
    }
    static uint64_t Hash(const KRepPackedPoint& key) {
        static_assert(sizeof key.bytes == sizeof(uint64_t));
        return HashWord(Word(key));
    }
    static bool Equal(const KRepPackedPoint& a, const KRepPackedPoint& b) { return a == b; }
    // The key as one word: equal words are equal keys and the other way round (the eight bytes
    // as they are), so the index can keep it beside the slot and compare it there.
    static uint64_t Word(const KRepPackedPoint& key) {
        uint64_t word = 0;
        std::memcpy(&word, key.bytes, sizeof word);
        return word;
    }
    // The five fields of the point order in one word, the signed i16 offset to unsigned: the
    // prefix is the whole key.
    static KRepSortPrefix Prefix(const KRepPackedPoint& key) {
        KRepSortPrefix prefix;
        prefix.high = static_cast<uint64_t>(key.bytes[0]) << 56 |
                      static_cast<uint64_t>(DecodeU16(key.bytes + 1)) << 40 |
                      static_cast<uint64_t>(key.bytes[3]) << 32 |
                      static_cast<uint64_t>(DecodeU16(key.bytes + 4)) << 16 |
                      static_cast<uint16_t>(DecodeI16(key.bytes + 6) ^ INT16_MIN);
        return prefix;
    }
};

struct KRepCommandOrder {
    bool operator()(const KRepCommand& a, const KRepCommand& b) const {
        return KRepCommand::Less(a, b);
    }
    // Records in a table always have a block of at least its size word.
    static uint64_t Hash(const KRepCommand& key) {
        return HashBytes(key.GetBlock(), key.BlockSize(), static_cast<uint32_t>(key.GetType()));
    }
    static bool Equal(const KRepCommand& a, const KRepCommand& b) {
        return KRepCommand::Equals(a, b);
    }
    // Type (signed, offset to unsigned), size word, then the block's bytes from offset 2 in
    // memcmp order (the size words of records of one size are equal).
    static KRepSortPrefix Prefix(const KRepCommand& key) {
        const uint16_t size = key.BlockSize();
        const uint8_t* block = key.GetBlock();
        KRepSortPrefix prefix;
        prefix.high = static_cast<uint64_t>(static_cast<uint32_t>(key.GetType()) ^ 0x80000000u)
                          << 32 |
                      static_cast<uint64_t>(size) << 16 |
                      (size > 2 ? BigEndianPrefix(block + 2, size - 2u, 2) : 0);
        prefix.low = size > 4 ? BigEndianPrefix(block + 4, size - 4u, 8) : 0;
        return prefix;
    }
};

// What a table releases on Clear and destruction.
struct KRepOwnsNothing {
    template <class T>
    static void Release(const T&) {}
};

struct KRepOwnsStrings {
    // Key copies are allocated by the table itself; the bytes are const only to the index.
    static void Release(const KRepString& key) { std::free(const_cast<uint8_t*>(key.bytes)); }
    static void Release(char* text) { std::free(text); }
};

struct KRepOwnsBlocks {
    static void Release(const KRepCommand& command) { std::free(command.GetBlock()); }
};

template <class Key, class Entry, class Order, class Owner>
class KRepDict {
  public:
    static constexpr int kMaxKeys = 65535;

    KRepDict() = default;
    KRepDict(const KRepDict&) = delete;
    KRepDict& operator=(const KRepDict&) = delete;
    ~KRepDict() { Clear(); }

    // Keys of the forward side (the writer writes this ahead of the pairs).
    int Count() const { return static_cast<int>(keys_.size()); }
    // Slots of the forward side's hash index: it doubles (every key placed again) when a key
    // would fill more than half of it.
    size_t IndexSlots() const { return index_.size(); }
    // Entries of the reverse map, stored empty entries of gaps included.
    int ReverseCount() const { return reverseCount_; }

    // Makes room for `keys` keys on the forward side (at most kMaxKeys), so that adding up to
    // that many allocates nothing in the table itself (a string key's copy aside): no index
    // rebuild or storage growth happens during capture. The room stays across Clear.
    void Reserve(int keys) {
        const auto wanted = static_cast<size_t>(keys < kMaxKeys ? keys : kMaxKeys);
        keys_.reserve(wanted);
        hashes_.reserve(wanted);
        sorted_.reserve(wanted);
        size_t size = index_.empty() ? kFirstIndexSize : index_.size();
        while (size < (wanted + 1) * 2)
            size *= 2;
        if (size > index_.size()) Rebuild(size);
    }

    // Starts a walk of the forward side from the smallest key; returns Count(). Sorts the ids
    // when keys were added since the last walk.
    int BeginWalk() {
        if (sorted_.size() != keys_.size()) SortWalk();
        walkAt_ = 0;
        return Count();
    }

    // The forward side's key under `id`; null for id 0 and ids above Count().
    const Key* KeyById(uint16_t id) const {
        return id == 0 || id > Count() ? nullptr : &keys_[id - 1u];
    }

    // Hands out the key and id at the cursor and moves on; false when the walk is done.
    bool NextEntry(const Key** key, uint16_t* id) {
        if (walkAt_ >= sorted_.size()) return false;
        const uint16_t at = sorted_[walkAt_++];
        if (key != nullptr) *key = &keys_[at - 1u];
        if (id != nullptr) *id = at;
        return true;
    }

    // Empties both sides and releases what the table owns, in time proportional to what it
    // holds. A walk in progress ends. The storage keeps its capacity: the recorder and the
    // player refill the same tables bank after bank.
    void Clear() {
        if (!keysBorrowed_) {
            for (const Key& key : keys_)
                Owner::Release(key);
        }
        for (size_t id = 0; id < present_.size(); ++id) {
            if (present_[id] == kOwned) Owner::Release(slots_[id]);
        }
        keys_.clear();
        hashes_.clear();
        sorted_.clear();
        std::fill(index_.begin(), index_.end(), 0u);
        slots_.clear();
        present_.clear();
        reverseCount_ = 0;
        walkAt_ = 0;
    }

  protected:
    // Where an absent key goes: valid until the table next changes.
    struct Spot {
        uint32_t hash = 0;
        size_t slot = 0;
    };

    // Forward lookup by any probe Order can hash and compare with a key; writes the id when
    // present.
    template <class Probe>
    bool Lookup(const Probe& probe, uint16_t* id) const {
        Spot spot;
        return Lookup(probe, id, &spot);
    }
    // As Lookup; when absent, also where the key would go.
    template <class Probe>
    bool Lookup(const Probe& probe, uint16_t* id, Spot* spot) const {
        spot->hash = Fold(Order::Hash(probe));
        return Locate(probe, spot->hash, id, &spot->slot);
    }
    // Adds a key that a Lookup just found absent at `spot`, the table not full and unchanged
    // since; returns its id (Count() + 1).
    uint16_t InsertAt(const Key& key, const Spot& spot) { return Place(key, spot.hash, spot.slot); }

    bool Full() const { return Count() >= kMaxKeys; }

    // The forward side's keys belong to storage of the derived table's own (KRepCommandDict's
    // arena), so Clear releases none of them. Set only while the table is empty.
    bool keysBorrowed_ = false;

    // The by-key FindOrAdd of the named-reference, point and command tables. True: `key` was
    // absent and is added, its new id written. False: present (its id written) or the table
    // full (0 written).
    bool FindOrInsert(const Key& key, uint16_t* id) {
        const uint32_t hash = Fold(Order::Hash(key));
        size_t slot = 0;
        if (Locate(key, hash, id, &slot)) return false;
        if (Full()) {
            if (id != nullptr) *id = 0;
            return false;
        }
        const uint16_t added = Place(key, hash, slot);
        if (id != nullptr) *id = added;
        return true;
    }

    // How the reverse side holds an entry: not at all, owned (released on Clear) or borrowed
    // (its storage belongs to someone else, KRepBlockArena).
    static constexpr uint8_t kAbsent = 0;
    static constexpr uint8_t kOwned = 1;
    static constexpr uint8_t kBorrowed = 2;

    // Stores an entry under an id not yet in the reverse map; false (nothing stored) for id 0
    // or a present id.
    bool Store(uint16_t id, const Entry& entry, uint8_t hold = kOwned) {
        if (id == 0) return false;
        if (id >= slots_.size()) {
            slots_.resize(static_cast<size_t>(id) + 1, Entry{});
            present_.resize(static_cast<size_t>(id) + 1, 0);
        }
        if (present_[id] != kAbsent) return false;
        slots_[id] = entry;
        present_[id] = hold;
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
        if (present_[id] == kAbsent) {
            slots_[id] = Entry{};
            present_[id] = kOwned;
            ++reverseCount_;
        }
        return &slots_[id];
    }
    // What StoredOrGap returns, without storing anything: a gap in range reads as an empty entry
    // that is not kept, so the table and every later lookup stay as they were.
    const Entry* StoredOrGapUnchanged(uint16_t id) const {
        static const Entry kEmpty{};
        if (id == 0 || id > ReverseCount()) return nullptr;
        return present_[id] == kAbsent ? &kEmpty : &slots_[id];
    }

  private:
    // Index slots: 0 is empty, otherwise the id in the low 16 bits and the top 16 bits of the
    // key's folded hash above them, so most probes that do not match skip the key compare.
    static constexpr size_t kFirstIndexSize = 64;
    static uint32_t Fold(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 32)); }
    static uint32_t Tag(uint32_t hash) { return hash & 0xFFFF0000u; }
    // Keys that are one word (Order::Word, the points) are also kept beside their slot, in
    // slotWords_: a probe by such a key compares the word at the slot it reads, where another
    // key is read through the id in the slot (a second read that waits for the first). A slot's
    // word means something only while the slot holds an id.
    static constexpr bool kWordKeys = requires(const Key& key) { Order::Word(key); };

    // True and the id when the probe's key is present; otherwise the empty slot where it would
    // go (linear probing; the index is never more than half full, so an empty slot exists once
    // it has any size).
    template <class Probe>
    bool Locate(const Probe& probe, uint32_t hash, uint16_t* id, size_t* slot) const {
        if (index_.empty()) return false;
        const size_t mask = index_.size() - 1;
        if constexpr (kWordKeys && std::is_same_v<Probe, Key>) {
            // The slot and its word are read together: no second, dependent read of the key.
            const uint64_t word = Order::Word(probe);
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                const uint32_t entry = index_[at];
                if (entry == 0) {
                    *slot = at;
                    return false;
                }
                if (slotWords_[at] == word) {
                    if (id != nullptr) *id = static_cast<uint16_t>(entry & 0xFFFFu);
                    return true;
                }
            }
        }
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint32_t entry = index_[at];
            if (entry == 0) {
                *slot = at;
                return false;
            }
            if (Tag(entry) == Tag(hash)) {
                const auto found = static_cast<uint16_t>(entry & 0xFFFFu);
                if (Order::Equal(keys_[found - 1u], probe)) {
                    if (id != nullptr) *id = found;
                    return true;
                }
            }
        }
    }

    uint16_t Place(const Key& key, uint32_t hash, size_t slot) {
        const auto id = static_cast<uint16_t>(Count() + 1);
        keys_.push_back(key);
        hashes_.push_back(hash);
        if ((keys_.size() * 2) > index_.size()) {
            Rebuild(index_.empty() ? kFirstIndexSize : index_.size() * 2);
        } else {
            index_[slot] = Tag(hash) | id;
            if constexpr (kWordKeys) slotWords_[slot] = Order::Word(key);
        }
        return id;
    }

    // A larger index, every key placed again from its kept hash.
    void Rebuild(size_t size) {
        index_.assign(size, 0u);
        if constexpr (kWordKeys) slotWords_.assign(size, 0u);
        const size_t mask = size - 1;
        for (size_t i = 0; i < keys_.size(); ++i) {
            size_t at = hashes_[i] & mask;
            while (index_[at] != 0)
                at = (at + 1) & mask;
            index_[at] = Tag(hashes_[i]) | static_cast<uint32_t>(i + 1);
            if constexpr (kWordKeys) slotWords_[at] = Order::Word(keys_[i]);
        }
    }

    void SortWalk() {
        struct Item {
            KRepSortPrefix prefix;
            uint16_t id;
        };
        std::vector<Item> items(keys_.size());
        for (size_t i = 0; i < keys_.size(); ++i)
            items[i] = Item{Order::Prefix(keys_[i]), static_cast<uint16_t>(i + 1)};
        const Order order;
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            if (!(a.prefix == b.prefix)) return a.prefix < b.prefix;
            return order(keys_[a.id - 1u], keys_[b.id - 1u]);
        });
        sorted_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            sorted_[i] = items[i].id;
    }

    // The forward side: keys_[id - 1] and its folded hash, the index over them, and the ids
    // in key order as of the last walk.
    std::vector<Key> keys_;
    std::vector<uint32_t> hashes_;
    std::vector<uint32_t> index_;
    std::vector<uint64_t> slotWords_;  // only for kWordKeys
    std::vector<uint16_t> sorted_;
    size_t walkAt_ = 0;
    // The reverse side, indexed by id: the player looks an entry up for every command and draw
    // item it plays, so a lookup is one index and never allocates.
    std::vector<Entry> slots_;
    std::vector<uint8_t> present_;
    int reverseCount_ = 0;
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
    // As GetById, but a gap is not stored (StoredOrGapUnchanged).
    const KRepNamedRef* PeekById(uint16_t id) const { return StoredOrGapUnchanged(id); }
};

// Packed points of draw lists, copied by value.
class KRepPointDict
    : public KRepDict<KRepPackedPoint, KRepPackedPoint, KRepPointOrder, KRepOwnsNothing> {
  public:
    // As KRepNamedRefDict::FindOrAdd. Inline: capture looks a point up about once per call.
    bool FindOrAdd(const KRepPackedPoint* key, uint16_t* id) {
        return key != nullptr && FindOrInsert(*key, id);
    }
    // As KRepNamedRefDict::AddById.
    bool AddById(uint16_t id, const KRepPackedPoint* entry);
    // As KRepNamedRefDict::GetById; a gap stores and returns eight zero bytes.
    KRepPackedPoint* GetById(uint16_t id);
    const KRepPackedPoint* PeekById(uint16_t id) const { return StoredOrGapUnchanged(id); }
};

// Command records of one bank. The table owns the blocks of the records it holds in either map;
// a block comes in through a KRepOwnedCommand, which frees it when the table does not keep it.
//
// A table that keeps its keys in an arena (KeepKeysInArena: the recorder's banks) copies the
// block of every key it adds into an arena of its own instead: adding a command costs no heap
// allocation, emptying the table no free per command, and the arena's memory (its pages already
// touched) serves the next bank. The recorder fills a bank on the host's thread and the writer
// empties it on its own, so without the arena every command's block would be allocated on one
// thread and freed on the other, both through the heap's shared lock.
class KRepCommandDict
    : public KRepDict<KRepCommand, KRepCommand, KRepCommandOrder, KRepOwnsBlocks> {
  public:
    // From now on the blocks of the keys this table adds by key (FindOrAdd, FindOrTake) are
    // copies in the table's arena; the holders handed in keep theirs and free them. Only while
    // the table is empty (false otherwise, nothing changed). The reverse side is unaffected.
    // `fresh` is handed every chunk the arena takes from the heap (KRepBlockArena::FreshChunk).
    bool KeepKeysInArena(KRepBlockArena::FreshChunk fresh = nullptr);
    // Empties both sides as KRepDict::Clear does; the arena's blocks are given back at once,
    // its memory kept for the next bank.
    void Clear();

    // True: added, new id written. False: present (its id written), full (0 written), or a
    // holder without a block or with a size word below 2 (nothing written).
    bool FindOrAdd(KRepOwnedCommand key, uint16_t* id);
    // Lookup only; never takes or copies the block, allocates nothing.
    bool Find(const KRepCommand& key, uint16_t* id) const;
    // One lookup of `key`: when present, its id is written and false returned; when absent and
    // the table holds fewer than `limit` commands, `take()` hands over a block with `key`'s bytes
    // (called only then, so a present command is neither copied nor hashed twice), which is
    // added; true and the new id. False and 0 when absent but not added (limit reached, or
    // `key` or the handed block without a block or with a size word below 2).
    template <class Take>
    bool FindOrTake(const KRepCommand& key, Take take, int limit, uint16_t* id) {
        *id = 0;
        if (key.GetBlock() == nullptr || key.BlockSize() < 2) return false;
        Spot spot;
        if (Lookup(key, id, &spot)) return false;
        *id = 0;
        if (Count() >= limit || Full()) return false;
        if (keyArena_ != nullptr) {
            const KRepCommand copy = CopyIntoArena(key);
            if (copy.GetBlock() == nullptr) return false;
            *id = InsertAt(copy, spot);
            return true;
        }
        KRepOwnedCommand owned = take();
        const KRepCommand& record = owned.Record();
        if (record.GetBlock() == nullptr || record.BlockSize() != key.BlockSize()) return false;
        // take() left the table as Lookup saw it, so the spot still holds.
        *id = InsertAt(record, spot);
        // The map stores a copy of the record, which shares the block: the table frees it now.
        owned.Disown();
        return true;
    }
    // True: stored under `id`. False for id 0, a holder without a block or with a size word
    // below 2, or a present id. The block's size word must be its allocation; the file reader
    // sees to that.
    bool AddById(uint16_t id, KRepOwnedCommand entry);
    // As AddById, but the block stays with its storage (a KRepBlockArena): the table never
    // frees it, and the caller keeps the storage until the table is emptied.
    bool AddBorrowedById(uint16_t id, const KRepCommand& entry);
    // Null for id 0 and ids above ReverseCount(); a gap stores and returns type 0 without block.
    KRepCommand* GetById(uint16_t id);
    // As GetById, but a gap is not stored (StoredOrGapUnchanged).
    const KRepCommand* PeekById(uint16_t id) const { return StoredOrGapUnchanged(id); }
    // The command stored under `id`, also above ReverseCount() (a table whose ids were not read
    // in order); null when none is.
    const KRepCommand* StoredById(uint16_t id) const { return Stored(id); }

  private:
    // `command` under its type with a copy of its block in the arena; no block when the arena
    // could not grow.
    KRepCommand CopyIntoArena(const KRepCommand& command);

    std::unique_ptr<KRepBlockArena> keyArena_;
};

}  // namespace yq
