/*
 * Puts a recording's tables into its file in one fixed order and copies finished banks between
 * such files. WriteHandedBank appends a bank per swap, and WriteEnd adds the closing tables.
 * CopyHandedBanks retraces the handed banks, asking the same KRepHeader::BankEndsPointTable where
 * a point table follows.
 */
#include "file/KRepRecordingSections.h"

#include "file/KRepHeader.h"
#include "platform/KLockGuard.h"

namespace yq {

void KRepRecordingSections::WriteHandedBank(KYQRFile* file, KRepCommandDict* commands,
                                            KRepFrameMap* frames, KRepPointDict* points,
                                            int32_t swapCount) {
    file->WriteBank(commands, frames);
    commands->Clear();
    frames->Clear();
    if (KRepHeader::BankEndsPointTable(swapCount)) {
        file->WritePoints(points);
        points->Clear();
    }
}

bool KRepRecordingSections::CopyHandedBanks(KYQRFile* from, int32_t firstBank, int32_t lastBank,
                                            KYQRFile* to) {
    if (from == nullptr || firstBank < 1 || lastBank < firstBank) return false;
    int32_t at = KRepHeader::kSize;
    for (int32_t bank = 1; bank <= lastBank; ++bank) {
        // By now `at` has passed every earlier bank and point table, so `to` must be exactly that
        // long; only lengths are compared, not bytes.
        if (bank == firstBank && to != nullptr && to->Size() != at) return false;
        int32_t end = 0;
        // A section's end is found from its start, so the banks before firstBank are walked too,
        // without being copied.
        if (!from->BankSectionEnd(at, &end)) return false;
        if (bank >= firstBank && to != nullptr && !to->AppendCopiedBank(from, at, end))
            return false;
        at = end;
        if (!KRepHeader::BankEndsPointTable(bank)) continue;
        if (!from->PointSectionEnd(at, &end)) return false;
        if (bank >= firstBank && to != nullptr && !to->AppendCopiedPoints(from, at, end))
            return false;
        at = end;
    }
    return true;
}

void KRepRecordingSections::WriteEnd(KYQRFile* file, KRepCommandDict* commands,
                                     KRepFrameMap* frames, KRepNamedRefDict* refs,
                                     KRepPointDict* points, KRepStringDict* strings,
                                     platform::KCriticalSection* tablesLock) {
    file->WriteBank(commands, frames);
    commands->Clear();
    frames->Clear();
    {
        // The lock is dropped between the two tables, so capture is not held up while the points
        // are written.
        platform::KLockGuard guard(tablesLock);
        file->WriteNamedRefs(refs);
    }
    file->WritePoints(points);
    points->Clear();
    {
        platform::KLockGuard guard(tablesLock);
        file->WriteStrings(strings);
    }
    file->WriteHeader(nullptr);
}

}  // namespace yq
