// The recorder's draw-list encoder: turns the host items of one type-11/12 call into the
// encoded records that go into the block (layouts in model/KRepDrawList.h), interning each
// item's name, named reference and points.
//
// Kinds 0, 1, 2, 8, 9 are copied as they are; kinds 3..7 are encoded item by item. The ids are
// handed out in a fixed order per item: name, named reference, point 2, point 1, then for kind 5
// points 3 and 4. A list is all or nothing: when one value cannot be interned (a table is full)
// the whole list is refused, and its command is neither recorded nor kept.
//
// Items seen before. A host redraws its lists in place, so the item at one address is mostly
// the item that stood there in the previous call with a field or two changed (a sprite moved,
// its animation frame turned). Under a `serial` (KRepCallMemo explains the serials: within one,
// the tables only grow and an id once given never changes) the encoder keeps, per host item
// address, the bytes of three parts of the last item encoded there and the ids they were given:
// points 1 and 2 (host bytes 0..23), the named reference with the name and, for kind 5, points 3
// and 4 (188..211). Of the named reference it keeps the bytes its id depends on and no more:
// bytes 24..31 (value, bytes 1 and 2, field 3) and the name up to and with its zero byte, when
// that fits kKeptName bytes; the name's tail after the zero byte is never read, so an equal
// head with the zero byte at the same place is the same name. A part whose bytes equal the
// kept ones takes the kept ids without a lookup. That is what the lookups would have given: the
// values are present in the tables (they were interned under this serial), so each lookup
// returns its old id and adds nothing, which also leaves the order in which new values get
// their ids as it was. A part is kept only once all its ids were obtained.
#pragma once

#include <cstdint>
#include <vector>

#include "model/KRepDict.h"
#include "record/KRepRecordTables.h"

namespace yq {

class KRepDrawListEncoder {
  public:
    // Room for one encoded list; a longer one is refused.
    static constexpr int kAreaSize = 20480;

    // Names, named references and points are interned through `tables`, which outlives the
    // encoder.
    explicit KRepDrawListEncoder(KRepRecordTables& tables);
    KRepDrawListEncoder(const KRepDrawListEncoder&) = delete;
    KRepDrawListEncoder& operator=(const KRepDrawListEncoder&) = delete;

    // Encodes `count` host items of `kind` into the start of the area, interning points in
    // `points`. Returns the encoded length; 0 when nothing was encoded: null items, a negative
    // count, a kind above 9, a list longer than the area, no item of an encoded kind, or a value
    // that could not be interned. A non-zero `serial` lets the items seen before under it take
    // their kept ids (0: every value is looked up).
    unsigned Encode(int kind, int count, const void* items, KRepPointDict* points,
                    uint32_t serial = 0) {
        return EncodeInto(area_, kind, count, items, points, serial);
    }
    // As Encode, the records written to `out` (room for kAreaSize bytes) instead of the area:
    // the block builder encodes a list straight into its command block, which is then copied
    // once (into the bank) rather than twice. What `out` holds after a failed encoding is
    // undefined.
    unsigned EncodeInto(uint8_t* out, int kind, int count, const void* items, KRepPointDict* points,
                        uint32_t serial);
    // The encoded bytes of the last Encode; what lies behind them is left from earlier lists.
    const uint8_t* Data() const { return area_; }
    // Zeroes the whole area.
    void Clear();

  private:
    // The parts of an item seen before (see above), kept per host item address.
    // Two points of an item (24 host bytes) and their ids, in the order they are interned.
    struct SeenPoints {
        static constexpr int kSize = 24;
        bool kept = false;
        uint16_t firstId = 0;
        uint16_t secondId = 0;
        uint8_t bytes[kSize] = {};
    };
    struct SeenItem {
        static constexpr int kRefSize = 8;    // reference value, bytes 1 and 2, field 3
        static constexpr int kKeptName = 32;  // the longest name kept, its zero byte included
        const uint8_t* at = nullptr;
        uint32_t serial = 0;
        bool namedKept = false;
        uint8_t nameSize = 0;  // bytes of `name` kept: the name and its zero byte
        uint16_t refId = 0;
        uint8_t ref[kRefSize] = {};
        uint8_t name[kKeptName] = {};
        SeenPoints near;  // points 2 and 1
        SeenPoints far;   // points 3 and 4 (kind 5)
    };
    // Named references met before, kept by their bytes rather than by address: a scene draws
    // the same few hundred sprite frames over and over, in many items and lists, and an item
    // whose frame turned mostly shows a pair that another item showed a moment ago. The same
    // argument as for the items seen before holds: under one serial a pair whose kept bytes
    // (bytes 24..31 and the name up to and with its zero byte, kept only when that fits) equal
    // the item's was interned, so the lookups would return its id and add nothing.
    struct KnownNamed {
        static constexpr int kSize = SeenItem::kRefSize + SeenItem::kKeptName;
        uint32_t serial = 0;  // 0: holds nothing
        uint16_t refId = 0;
        uint8_t size = 0;           // bytes of `bytes` kept: the reference's, the name's, its zero
        uint8_t bytes[kSize] = {};  // host bytes 24.. as they were
    };
    // Direct-mapped by the bytes; a scene's pairs number in the hundreds to low thousands.
    static constexpr size_t kKnownNamedSlots = 4096;
    // Point pairs met before, kept by their 24 host bytes (two points side by side: points 1
    // and 2, or points 3 and 4 of kind 5) with the ids of the point at the start and of the one
    // 12 bytes in. Entities patrol, so an item that moved mostly stands where some item stood
    // under this serial already; its two points then cost one comparison instead of two
    // lookups. The ids are kept by position, not by the order of interning, so a pair met as
    // points 1 and 2 serves as points 3 and 4 too. The argument of the named pairs holds: a
    // pair whose bytes equal the kept ones was interned under this serial, so both lookups
    // would return the kept ids and add nothing.
    struct KnownPoints {
        uint32_t serial = 0;  // 0: holds nothing
        uint16_t startId = 0;
        uint16_t middleId = 0;
        uint8_t bytes[SeenPoints::kSize] = {};
    };
    // Direct-mapped by the bytes, 256 KB: in the realistic session about half of the pairs
    // that are not at their address any more are answered (eight times the slots answer 91%,
    // but the table no longer stays in a core's cache beside the others).
    static constexpr size_t kKnownPointsSlots = 8192;
    KnownPoints& KnownPointsAt(const uint8_t* host);
    // Direct-mapped by address: a busy scene has several hundred items in its lists.
    static constexpr size_t kSeenSlots = 4096;
    // The slot of the item at `item`, emptied first when it held another address or serial.
    SeenItem& SeenAt(const uint8_t* item, uint32_t serial);

    // Encodes one host item of kind 3..7 into its record; false when one of its values could
    // not be interned. `seen` (null for none) is the item's slot.
    bool EncodeItem(int kind, const uint8_t* item, uint8_t* record, KRepPointDict* points,
                    SeenItem* seen);
    // The named-reference id of the item (its name interned first); 0 when one could not be
    // interned. `nameLength` receives the name's length (128 for a name without a zero byte).
    uint16_t InternNamed(const uint8_t* item, int nameLength);
    // The named-reference id of the item through the known pairs under `serial` (0: none kept),
    // looked up and kept there when absent; 0 when one could not be interned.
    uint16_t NamedId(const uint8_t* item, int nameLength, uint32_t serial);
    // Interns the host points at `host` + `firstAt` and + `secondAt` (0 and 12, in either
    // order), in that order, writing their ids at `record` + `firstField` and + `secondField`;
    // `seen` (null for none) holds the 24 host bytes at `host` as last seen, and `serial` (0:
    // none) lets the known pairs answer. False when a point could not be interned.
    bool EncodePoints(const uint8_t* host, int firstAt, int secondAt, uint8_t* record,
                      int firstField, int secondField, KRepPointDict* points, SeenPoints* seen,
                      uint32_t serial);

    KRepRecordTables& tables_;
    std::vector<SeenItem> seen_ = std::vector<SeenItem>(kSeenSlots);
    std::vector<KnownNamed> known_ = std::vector<KnownNamed>(kKnownNamedSlots);
    std::vector<KnownPoints> knownPoints_ = std::vector<KnownPoints>(kKnownPointsSlots);
    uint8_t area_[kAreaSize] = {};
};

}  // namespace yq
