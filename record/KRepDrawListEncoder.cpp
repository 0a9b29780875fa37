#include "record/KRepDrawListEncoder.h"

#include <cstring>

#include "model/KRepDrawList.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/KRepPackedXY.h"
#include "model/KRepPoint.h"
#include "model/LittleEndian.h"

namespace yq {

namespace {

// Packs the host's XY pair (two i32) at `hostPair` into the 6 bytes at `field`.
void PackXY(const uint8_t* hostPair, uint8_t* field) {
    const KRepPackedXY xy = KRepPackedXY::Pack(DecodeI32(hostPair), DecodeI32(hostPair + 4));
    std::memcpy(field, xy.bytes, sizeof xy.bytes);
}

// Packs the host point at `hostPoint`, interns it and writes its id at `idField`; false when
// the table is full (the list is refused rather than pointing at no point).
bool InternPoint(KRepRecordTables& tables, KRepPointDict* points, const uint8_t* hostPoint,
                 uint8_t* idField) {
    const KRepPackedPoint packed = KRepPackedPoint::Pack(KRepPoint::FromBytes(hostPoint));
    const uint16_t id = tables.InternPoint(*points, packed);
    if (id == 0) return false;
    EncodeU16(idField, id);
    return true;
}

}  // namespace

KRepDrawListEncoder::KRepDrawListEncoder(KRepRecordTables& tables) : tables_(tables) {}

void KRepDrawListEncoder::Clear() {
    std::memset(area_, 0, sizeof area_);
}

unsigned KRepDrawListEncoder::Encode(int kind, int count, const void* items,
                                     KRepPointDict* points) {
    if (items == nullptr || count < 0) return 0;
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(draw_list::kLastKind)) return 0;
    const int itemSize = draw_list::ItemSize(kind);
    const int recordSize = draw_list::RecordSize(kind);
    const int64_t total = static_cast<int64_t>(count) * recordSize;
    if (total > kAreaSize) return 0;
    const auto* source = static_cast<const uint8_t*>(items);
    if (!draw_list::IsEncoded(kind)) {
        if (total > 0) std::memcpy(area_, source, static_cast<size_t>(total));
        return static_cast<unsigned>(total);
    }
    if (count == 0 || points == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = source + static_cast<size_t>(i) * itemSize;
        uint8_t* record = area_ + static_cast<size_t>(i) * recordSize;
        if (!EncodeItem(kind, item, record, points)) return 0;
    }
    return static_cast<unsigned>(total);
}

bool KRepDrawListEncoder::EncodeItem(int kind, const uint8_t* item, uint8_t* record,
                                     KRepPointDict* points) {
    // A name without a zero byte in its 128 bytes is taken whole rather than read beyond the
    // field.
    const auto* name = reinterpret_cast<const char*>(item + draw_list::kItemName);
    const void* end = std::memchr(name, 0, draw_list::kItemNameSize);
    const int nameLength = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - name)
                                          : draw_list::kItemNameSize;
    const uint16_t nameId = tables_.InternString(name, nameLength);
    if (nameId == 0) return false;

    const KRepNamedRef ref = KRepNamedRef::Make(
        DecodeI32(item + draw_list::kItemRefValue), item[draw_list::kItemRefByte1],
        item[draw_list::kItemRefByte2], item[draw_list::kItemRefField3], nameId);
    const uint16_t refId = tables_.InternNamedRef(ref);
    if (refId == 0) return false;
    EncodeU16(record + draw_list::kRecNamedRef, refId);

    EncodeU8(record + draw_list::kRecItemByte, item[draw_list::kItemByte]);
    if (kind == 3) {
        EncodeI32(record + draw_list::kRecKind3Value, DecodeI32(item + draw_list::kItemKind3Value));
    } else {
        EncodeU32(record + draw_list::kRecKind3Value, 0);
    }

    if (!InternPoint(tables_, points, item + draw_list::kItemPoint2,
                     record + draw_list::kRecPoint2))
        return false;
    if (!InternPoint(tables_, points, item + draw_list::kItemPoint1,
                     record + draw_list::kRecPoint1))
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
        if (!InternPoint(tables_, points, item + draw_list::kItemPoint3,
                         record + draw_list::kRecPoint3))
            return false;
        if (!InternPoint(tables_, points, item + draw_list::kItemPoint4,
                         record + draw_list::kRecPoint4))
            return false;
    }
    return true;
}

}  // namespace yq
