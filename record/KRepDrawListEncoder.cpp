/*
 * Turns a host array of draw items into block records, either by one bulk copy or item by item
 * with names, references and points replaced by table ids. For an encoded item, each part is
 * looked for first under the item's address, then among parts with equal bytes, and only then in
 * the shared tables, whose answer refills both caches. A cached id counts only under the serial it
 * was stored with, so a new serial empties the caches without touching them. An id of 0 means
 * failure at each level and travels up until the list's length is reported as 0.
 */
#include "record/KRepDrawListEncoder.h"

#include <cstring>

#include "model/KRepDrawList.h"
#include "model/KRepHash.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/KRepPackedXY.h"
#include "model/KRepPoint.h"
#include "model/LittleEndian.h"

namespace yq {

namespace {

// Packs the host's XY pair (two i32) at `hostPair` into the 6 bytes at `field`.
void PackXY(const uint8_t* hostPair, uint8_t* field) {
    // The pair is decoded byte-wise and the result copied with memcpy, so neither pointer needs to
    // be aligned.
    const KRepPackedXY xy = KRepPackedXY::Pack(DecodeI32(hostPair), DecodeI32(hostPair + 4));
    std::memcpy(field, xy.bytes, sizeof xy.bytes);
}

// Packs the host point at `hostPoint`, interns it and writes its id at `idField`; returns the
// id, 0 when the table is full (the list is refused rather than pointing at no point).
uint16_t InternPoint(KRepRecordTables& tables, KRepPointDict* points, const uint8_t* hostPoint,
                     uint8_t* idField) {
    const KRepPackedPoint packed = KRepPackedPoint::Pack(KRepPoint::FromBytes(hostPoint));
    const uint16_t id = tables.InternPoint(*points, packed);
    // On failure the field keeps whatever `out` held before, so a record is usable only when the
    // id is non-zero.
    if (id != 0) EncodeU16(idField, id);
    return id;
}

}  // namespace

KRepDrawListEncoder::KRepDrawListEncoder(KRepRecordTables& tables) : tables_(tables) {}

// The parts of a host item that SeenItem keeps lie where it says.
static_assert(draw_list::kItemPoint1 == 0 && draw_list::kItemPoint2 == 12 &&
              draw_list::kItemPoint2 + 12 == 24);
// The reference bytes and the name must be adjacent: NamedId hashes, compares and copies them as
// one run starting at the reference value.
static_assert(draw_list::kItemRefValue == 24 && draw_list::kItemRefByte1 == 28 &&
              draw_list::kItemRefByte2 == 29 && draw_list::kItemRefField3 == 30 &&
              draw_list::kItemName == draw_list::kItemRefValue + 8);
// Points 3 and 4 must be adjacent and end the kind-5 item, so that comparing their 24 bytes in one
// go stays inside the item.
static_assert(draw_list::kItemPoint4 == draw_list::kItemPoint3 + 12 &&
              draw_list::kItemPoint3 + 24 == draw_list::ItemSize(5));
static_assert(sizeof(uint64_t) * 3 == 24, "a pair's bytes are three words");

// Only the encoded bytes go; the kept items, names and point pairs stay and lapse through a change
// of serial alone.
void KRepDrawListEncoder::Clear() {
    std::memset(area_, 0, sizeof area_);
}

KRepDrawListEncoder::SeenItem& KRepDrawListEncoder::SeenAt(const uint8_t* item, uint32_t serial) {
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item));
    value = (value ^ (value >> 15)) * 0x9E3779B97F4A7C15ull;
    // Two addresses may share a slot; the later one then takes it over, which costs lookups but
    // gives no wrong id because the full address is compared.
    SeenItem& seen = seen_[static_cast<size_t>(value >> 40) % kSeenSlots];
    if (seen.at != item || seen.serial != serial) {
        seen.at = item;
        seen.serial = serial;
        // Dropping the three flags is enough, since the old bytes and ids are read only while
        // their flag is set.
        seen.namedKept = seen.near.kept = seen.far.kept = false;
    }
    return seen;
}

unsigned KRepDrawListEncoder::EncodeInto(uint8_t* out, int kind, int count, const void* items,
                                         KRepPointDict* points, uint32_t serial) {
    if (items == nullptr || count < 0) return 0;
    // As unsigned, a negative kind becomes a huge number, so one comparison refuses both ends of
    // the range.
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(draw_list::kLastKind)) return 0;
    const int itemSize = draw_list::ItemSize(kind);
    const int recordSize = draw_list::RecordSize(kind);
    // The product is taken in 64 bits so that a huge count cannot wrap to a small total and pass
    // the size check.
    const int64_t total = static_cast<int64_t>(count) * recordSize;
    if (total > kAreaSize) return 0;
    const auto* source = static_cast<const uint8_t*>(items);
    if (!draw_list::IsEncoded(kind)) {
        // The source is read by record size here, so a copied kind relies on its item and record
        // sizes being equal.
        if (total > 0) std::memcpy(out, source, static_cast<size_t>(total));
        return static_cast<unsigned>(total);
    }
    if (count == 0 || points == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = source + static_cast<size_t>(i) * itemSize;
        uint8_t* record = out + static_cast<size_t>(i) * recordSize;
        SeenItem* seen = serial != 0 ? &SeenAt(item, serial) : nullptr;
        // Nothing is rolled back on failure: values interned for earlier items stay in the tables,
        // and so do the parts kept for them.
        if (!EncodeItem(kind, item, record, points, seen)) return 0;
    }
    return static_cast<unsigned>(total);
}

uint16_t KRepDrawListEncoder::InternNamed(const uint8_t* item, int nameLength) {
    const auto* name = reinterpret_cast<const char*>(item + draw_list::kItemName);
    // The name has to come first because its id is part of the reference that is interned next.
    const uint16_t nameId = tables_.InternString(name, nameLength);
    if (nameId == 0) return 0;
    const KRepNamedRef ref = KRepNamedRef::Make(
        DecodeI32(item + draw_list::kItemRefValue), item[draw_list::kItemRefByte1],
        item[draw_list::kItemRefByte2], item[draw_list::kItemRefField3], nameId);
    return tables_.InternNamedRef(ref);
}

uint16_t KRepDrawListEncoder::NamedId(const uint8_t* item, int nameLength, uint32_t serial) {
    if (serial == 0 || nameLength >= SeenItem::kKeptName) return InternNamed(item, nameLength);
    const uint8_t* bytes = item + draw_list::kItemRefValue;
    // The name's length is at most 31 here, so the size is at most 8 + 31 + 1 = 40, exactly the
    // room in `bytes`; a name of 5 characters gives 14.
    const auto size = static_cast<uint8_t>(SeenItem::kRefSize + nameLength + 1);
    KnownNamed& known = known_[static_cast<size_t>(HashBytes(bytes, size)) % kKnownNamedSlots];
    // The serial is non-zero at this point, so an unused slot, whose serial is 0, can never match.
    // The hash only picks the slot; the bytes decide.
    if (known.serial == serial && known.size == size && std::memcmp(known.bytes, bytes, size) == 0)
        return known.refId;
    const uint16_t refId = InternNamed(item, nameLength);
    // A failed lookup leaves the slot's previous pair intact and usable.
    if (refId != 0) {
        known.serial = serial;
        known.refId = refId;
        known.size = size;
        std::memcpy(known.bytes, bytes, size);
    }
    return refId;
}

bool KRepDrawListEncoder::EncodeItem(int kind, const uint8_t* item, uint8_t* record,
                                     KRepPointDict* points, SeenItem* seen) {
    const uint8_t* ref = item + draw_list::kItemRefValue;
    const uint8_t* name = item + draw_list::kItemName;
    uint16_t refId = 0;
    if (seen != nullptr && seen->namedKept &&
        std::memcmp(seen->ref, ref, SeenItem::kRefSize) == 0 &&
        std::memcmp(seen->name, name, seen->nameSize) == 0) {
        refId = seen->refId;
    } else {
        // A name without a zero byte in its 128 bytes is taken whole rather than read beyond
        // the field.
        const void* end = std::memchr(name, 0, draw_list::kItemNameSize);
        const int nameLength = end != nullptr
                                   ? static_cast<int>(static_cast<const uint8_t*>(end) - name)
                                   : draw_list::kItemNameSize;
        refId = NamedId(item, nameLength, seen != nullptr ? seen->serial : 0);
        if (refId == 0) return false;
        if (seen != nullptr) {
            // The zero byte is kept with the name; a longer name is looked up every time.
            seen->namedKept = nameLength < SeenItem::kKeptName;
            // A name of 31 characters still fits with its zero byte; one of 32 clears the flag, so
            // the bytes of an earlier name in this slot are not taken for it.
            if (seen->namedKept) {
                std::memcpy(seen->ref, ref, SeenItem::kRefSize);
                seen->nameSize = static_cast<uint8_t>(nameLength + 1);
                std::memcpy(seen->name, name, seen->nameSize);
                seen->refId = refId;
            }
        }
    }
    EncodeU16(record + draw_list::kRecNamedRef, refId);

    EncodeU8(record + draw_list::kRecItemByte, item[draw_list::kItemByte]);
    if (kind == 3) {
        EncodeI32(record + draw_list::kRecKind3Value, DecodeI32(item + draw_list::kItemKind3Value));
    } else {
        // Written even when unused, so that the record does not carry over what the output buffer
        // held and equal items give equal bytes.
        EncodeU32(record + draw_list::kRecKind3Value, 0);
    }

    // Points 2 and 1, in that order; for kind 5 then points 3 and 4.
    const uint32_t serial = seen != nullptr ? seen->serial : 0;
    // The offsets are 12 and then 0, so point 2 is interned before point 1 although it lies second
    // in the item.
    if (!EncodePoints(item, draw_list::kItemPoint2, draw_list::kItemPoint1, record,
                      draw_list::kRecPoint2, draw_list::kRecPoint1, points,
                      seen != nullptr ? &seen->near : nullptr, serial))
        return false;

    if (kind == 4 || kind == 5 || kind == 7)
        PackXY(item + draw_list::kItemXY1, record + draw_list::kRecXY1);
    if (kind == 4 || kind == 5) PackXY(item + draw_list::kItemXY2, record + draw_list::kRecXY2);
    if (kind == 7) {
        for (int v = 0; v < draw_list::kValueCount; ++v)
            EncodeI32(record + draw_list::kRecValues + 4 * v,
                      DecodeI32(item + draw_list::kItemValues + 4 * v));
    }
    if (kind == 5) {
        // The base moves to point 3, which makes the offsets 0 and 12: here the order of interning
        // is the order in memory.
        return EncodePoints(item + draw_list::kItemPoint3, 0,
                            draw_list::kItemPoint4 - draw_list::kItemPoint3, record,
                            draw_list::kRecPoint3, draw_list::kRecPoint4, points,
                            seen != nullptr ? &seen->far : nullptr, serial);
    }
    return true;
}

KRepDrawListEncoder::KnownPoints& KRepDrawListEncoder::KnownPointsAt(const uint8_t* host) {
    // Only the slot depends on this mix (of the bytes as three words in memory order); a poor
    // spread costs lookups, never an answer.
    uint64_t words[3];
    // Copied rather than read through a cast pointer, as the host bytes need not be aligned for
    // 64-bit words.
    std::memcpy(words, host, sizeof words);
    const uint64_t value = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^
                           (words[2] * 0x165667B19E3779F9ull);
    return knownPoints_[static_cast<size_t>((value ^ (value >> 29)) >> 40) % kKnownPointsSlots];
}

bool KRepDrawListEncoder::EncodePoints(const uint8_t* host, int firstAt, int secondAt,
                                       uint8_t* record, int firstField, int secondField,
                                       KRepPointDict* points, SeenPoints* seen, uint32_t serial) {
    // No serial check is needed here, because SeenAt has already cleared `kept` if the slot
    // belonged to another serial. The ids need no reordering either: each of an item's two pair
    // slots is used with one fixed order of offsets.
    if (seen != nullptr && seen->kept && std::memcmp(seen->bytes, host, SeenPoints::kSize) == 0) {
        EncodeU16(record + firstField, seen->firstId);
        EncodeU16(record + secondField, seen->secondId);
        return true;
    }
    KnownPoints* known = serial != 0 ? &KnownPointsAt(host) : nullptr;
    uint16_t first = 0;
    uint16_t second = 0;
    if (known != nullptr && known->serial == serial &&
        std::memcmp(known->bytes, host, SeenPoints::kSize) == 0) {
        // For points 2 and 1 `firstAt` is 12, so the first id is the one kept for the middle; for
        // points 3 and 4 it is 0 and the first id is the start's.
        first = firstAt == 0 ? known->startId : known->middleId;
        second = firstAt == 0 ? known->middleId : known->startId;
        EncodeU16(record + firstField, first);
        EncodeU16(record + secondField, second);
    } else {
        first = InternPoint(tables_, points, host + firstAt, record + firstField);
        if (first == 0) return false;
        second = InternPoint(tables_, points, host + secondAt, record + secondField);
        // The first point stays interned when the second fails, but neither cache is updated, so
        // no half-filled pair can be found later.
        if (second == 0) return false;
        if (known != nullptr) {
            known->serial = serial;
            known->startId = firstAt == 0 ? first : second;
            known->middleId = firstAt == 0 ? second : first;
            std::memcpy(known->bytes, host, SeenPoints::kSize);
        }
    }
    // Reached after a hit among the known pairs as well, so the next call with this item unchanged
    // is answered from its own slot.
    if (seen != nullptr) {
        std::memcpy(seen->bytes, host, SeenPoints::kSize);
        seen->firstId = first;
        seen->secondId = second;
        seen->kept = true;
    }
    return true;
}

}  // namespace yq
