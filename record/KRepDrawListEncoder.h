// The recorder's draw-list encoder: turns the host items of one type-11/12 call into the
// encoded records that go into the block (layouts in model/KRepDrawList.h), interning each
// item's name, named reference and points.
//
// Kinds 0, 1, 2, 8, 9 are copied as they are; kinds 3..7 are encoded item by item. The ids are
// handed out in a fixed order per item: name, named reference, point 2, point 1, then for kind 5
// points 3 and 4. A list is all or nothing: when one value cannot be interned (a table is full)
// the whole list is refused, and its command is neither recorded nor kept.
#pragma once

#include <cstdint>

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
    // that could not be interned.
    unsigned Encode(int kind, int count, const void* items, KRepPointDict* points);
    // The encoded bytes of the last Encode; what lies behind them is left from earlier lists.
    const uint8_t* Data() const { return area_; }
    // Zeroes the whole area.
    void Clear();

  private:
    // Encodes one host item of kind 3..7 into its record; false when one of its values could
    // not be interned.
    bool EncodeItem(int kind, const uint8_t* item, uint8_t* record, KRepPointDict* points);

    KRepRecordTables& tables_;
    uint8_t area_[kAreaSize] = {};
};

}  // namespace yq
