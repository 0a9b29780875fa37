// The order in which a recording's sections reach its unpacked file (ReplayFormat.h), in one
// place for the two that write it: the recorder's writer thread, and the recovery that rebuilds
// a recording cut short from its journal. Both therefore write the same bytes for the same
// tables.
#pragma once

#include <cstdint>

#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepRecordingSections {
  public:
    // A bank handed over by swap `swapCount`: writes it and empties it; after every third swap
    // also writes and empties the point table that swap handed over.
    static void WriteHandedBank(KYQRFile* file, KRepCommandDict* commands, KRepFrameMap* frames,
                                KRepPointDict* points, int32_t swapCount);
    // Banks firstBank .. lastBank of the recorder's unpacked file `from` (as WriteHandedBank
    // wrote them, after the header), each with the point-table section that follows every
    // third bank, appended to `to` as they are; `to` must hold banks 1 .. firstBank - 1 with
    // the same bytes (the copy starts at its end). With a null `to`, only whether `from` holds
    // them whole. False when it does not, or the two files disagree on where they begin.
    static bool CopyHandedBanks(KYQRFile* from, int32_t firstBank, int32_t lastBank, KYQRFile* to);
    // The end of a recording: the last bank (emptied), the named references, the last point
    // table (emptied), the strings, and the header over the cleared one. `tablesLock`, when not
    // null, is held while the string and named-reference tables are written (capture may still
    // intern into them).
    static void WriteEnd(KYQRFile* file, KRepCommandDict* commands, KRepFrameMap* frames,
                         KRepNamedRefDict* refs, KRepPointDict* points, KRepStringDict* strings,
                         platform::KCriticalSection* tablesLock);
};

}  // namespace yq
