// What the ids in one kept snapshot block (a type-1 or type-12 command) stand for: its text and,
// for a type-12 draw list of an encoded kind, each record's name, named reference and points.
// They are read while the ids are valid, right after the block was built, and let the block be
// given the ids of other tables later: those of a new recording, which starts with empty string
// and named-reference tables, or of another point table than the one the list was built with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/KRepDict.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "record/KRepRecordTables.h"

namespace yq {

class KRepKeptValues {
  public:
    // Reads the values behind the ids of `block` (type `type`, 1 or 12; `size` bytes) from the
    // tables it was built with. False when an id names no entry there.
    bool Take(int type, const uint8_t* block, int size, const KRepStringDict& strings,
              const KRepNamedRefDict& namedRefs, const KRepPointDict& points);
    // Interns the values through `tables`, points into `points`, in the order the block builder
    // interns them (per record: name, named reference, point 2, point 1, points 3 and 4; then
    // the text), and writes the ids into `block`. False when a table is full; the block is then
    // partly rewritten and must not be recorded.
    bool InternInto(uint8_t* block, KRepRecordTables& tables, KRepPointDict& points) const;

  private:
    // A text, or none (id 0).
    struct Text {
        bool present = false;
        std::string bytes;
    };
    // One encoded draw-list record: its name, its reference (whose name id is rewritten) and
    // its two or four points.
    struct Record {
        Text name;
        KRepNamedRef ref;
        KRepPackedPoint points[4];
    };

    static bool TakeText(const KRepStringDict& strings, uint16_t id, Text* text);
    static uint16_t InternText(const Text& text, KRepRecordTables& tables);

    int type_ = 0;
    int kind_ = 0;
    Text text_;
    std::vector<Record> records_;
};

}  // namespace yq
