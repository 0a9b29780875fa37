/*
 * Turns the table ids inside a kept command block into copies of the values they name, and later
 * writes fresh ids for those values back into a block. Take fills the object and InternInto reads
 * it, so InternInto counts on an earlier Take that returned true and on a block of the same
 * layout. Only the id fields are rewritten; the block's other bytes stay as they are. Both
 * directions share the field offsets and the point order above.
 */
#include "record/KRepKeptValues.h"

#include "model/KRepCommandLayout.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yq {

namespace {

// Where an encoded record holds its point ids, in the order the encoder interns them.
constexpr int kPointFields[4] = {draw_list::kRecPoint2, draw_list::kRecPoint1,
                                 draw_list::kRecPoint3, draw_list::kRecPoint4};

// For a kind other than 5 the last two entries of a record's points stay unset, and neither
// direction touches them.
int PointsOf(int kind) {
    return kind == 5 ? 4 : 2;
}

// Offset of the text id in a kept block.
int TextField(int type) {
    return type == 1 ? command_layout::Type1::kText : command_layout::Type12::kText;
}

}  // namespace

bool KRepKeptValues::TakeText(const KRepStringDict& strings, uint16_t id, Text* text) {
    // Id 0 means no text, which differs from an empty text that has an id of its own; `present`
    // keeps the two apart once the id is gone.
    text->present = id != 0;
    text->bytes.clear();
    if (id == 0) return true;
    const KRepString* key = strings.KeyById(id);
    if (key == nullptr) return false;
    text->bytes.assign(reinterpret_cast<const char*>(key->bytes), key->length);
    return true;
}

uint16_t KRepKeptValues::InternText(const Text& text, KRepRecordTables& tables) {
    if (!text.present) return 0;
    // Size 0 means "up to the terminator", which for the empty text is the empty text.
    return tables.InternString(text.bytes.c_str(), static_cast<int>(text.bytes.size()));
}

bool KRepKeptValues::Take(int type, const uint8_t* block, int size, const KRepStringDict& strings,
                          const KRepNamedRefDict& namedRefs, const KRepPointDict& points) {
    using L12 = command_layout::Type12;
    type_ = type;
    // Cleared before the first early return, so an object reused for a type-1 block after a
    // type-12 one carries no old draw-list records into InternInto.
    kind_ = 0;
    records_.clear();
    if (type != 1 && type != 12) return false;
    if (size < (type == 1 ? command_layout::Type1::kSize : L12::kHead)) return false;
    if (!TakeText(strings, DecodeU16(block + TextField(type)), &text_)) return false;
    if (type == 1) return true;
    kind_ = block[L12::kKind];
    if (!draw_list::IsEncoded(kind_)) return true;
    const int recordSize = draw_list::RecordSize(kind_);
    // The division rounds down, so bytes after the last whole record are not read as one.
    const int count = (size - L12::kHead) / recordSize;
    records_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = block + L12::kList + i * recordSize;
        Record& values = records_[static_cast<size_t>(i)];
        const KRepNamedRef* ref = namedRefs.KeyById(DecodeU16(record + draw_list::kRecNamedRef));
        if (ref == nullptr || !TakeText(strings, ref->NameId(), &values.name)) return false;
        values.ref = *ref;
        for (int p = 0; p < PointsOf(kind_); ++p) {
            const KRepPackedPoint* point = points.KeyById(DecodeU16(record + kPointFields[p]));
            if (point == nullptr) return false;
            values.points[p] = *point;
        }
    }
    return true;
}

bool KRepKeptValues::InternInto(uint8_t* block, KRepRecordTables& tables,
                                KRepPointDict& points) const {
    using L12 = command_layout::Type12;
    // Used only inside the loop, which has no rounds for a type-1 block or a list that is not
    // encoded; those get just their text id.
    const int recordSize = draw_list::RecordSize(kind_);
    for (size_t i = 0; i < records_.size(); ++i) {
        uint8_t* record = block + L12::kList + i * static_cast<size_t>(recordSize);
        const Record& values = records_[i];
        const uint16_t nameId = InternText(values.name, tables);
        if (nameId == 0) return false;
        // The name id is part of the reference, so the name is interned first: a name that had id
        // 7 and now gets 3 needs a reference made with 3.
        const KRepNamedRef ref = KRepNamedRef::Make(values.ref.Value(), values.ref.Byte1(),
                                                    values.ref.Byte2(), values.ref.Byte3(), nameId);
        const uint16_t refId = tables.InternNamedRef(ref);
        if (refId == 0) return false;
        EncodeU16(record + draw_list::kRecNamedRef, refId);
        for (int p = 0; p < PointsOf(kind_); ++p) {
            const uint16_t pointId = tables.InternPoint(points, values.points[p]);
            if (pointId == 0) return false;
            EncodeU16(record + kPointFields[p], pointId);
        }
    }
    const uint16_t textId = InternText(text_, tables);
    // Id 0 is right for an absent text; for a present one it means the text could not be interned.
    if (text_.present && textId == 0) return false;
    EncodeU16(block + TextField(type_), textId);
    return true;
}

}  // namespace yq
