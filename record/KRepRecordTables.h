// The one way the recorder adds to its tables: every Intern* looks the value up, adds it when
// absent and journals the entry it added, so the journal holds every entry the recording's
// tables hold, in the order they were given their ids. Recovery rebuilds the tables from those
// records and depends on none being missed; nothing in the recorder calls a table's FindOrAdd
// or FindOrTake directly.
//
// The string and named-reference tables are the recording's (they are held here); the point
// and command tables change with the bank, so the current one is passed to each call. The
// journal is always there: one that was never begun (tests, a recording without a journal file)
// takes no records.
#pragma once

#include <cstdint>

#include "journal/KRepJournal.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"

namespace yq {

class KRepRecordTables {
  public:
    // All three outlive this object.
    KRepRecordTables(KRepStringDict& strings, KRepNamedRefDict& namedRefs, KRepJournal& journal)
        : strings_(strings), namedRefs_(namedRefs), journal_(journal) {}
    KRepRecordTables(const KRepRecordTables&) = delete;
    KRepRecordTables& operator=(const KRepRecordTables&) = delete;

    // The text's id, as KRepStringDict::FindOrAdd (size 0: up to the NUL; 0 for a full table).
    uint16_t InternString(const char* text, int size);
    // The reference's id; 0 when the table is full.
    uint16_t InternNamedRef(const KRepNamedRef& ref);
    // The point's id in `points`; 0 when the table is full. Inline: capture looks a point up
    // about once per call.
    uint16_t InternPoint(KRepPointDict& points, const KRepPackedPoint& point) {
        uint16_t id = 0;
        if (points.FindOrAdd(&point, &id)) journal_.Point(id, point);
        if (id == 0) ++refusals_;
        return id;
    }
    // KRepCommandDict::FindOrTake on `commands` (same arguments and result: true when the
    // command was added under *id).
    template <class Take>
    bool InternCommand(KRepCommandDict& commands, const KRepCommand& command, Take take, int limit,
                       uint16_t* id) {
        if (!commands.FindOrTake(command, take, limit, id)) return false;
        // The journal keeps the address of the table's own copy (the one that lives until the
        // table is emptied), never that of `command`, which may be a scratch block.
        const KRepCommand* kept = commands.KeyById(*id);
        if (kept != nullptr) journal_.Command(*id, *kept);
        return true;
    }

    // Interns that found their table full, over this object's life.
    uint32_t Refusals() const { return refusals_; }

    KRepStringDict& Strings() { return strings_; }
    KRepNamedRefDict& NamedRefs() { return namedRefs_; }
    KRepJournal& Journal() { return journal_; }

  private:
    KRepStringDict& strings_;
    KRepNamedRefDict& namedRefs_;
    KRepJournal& journal_;
    uint32_t refusals_ = 0;
};

}  // namespace yq
