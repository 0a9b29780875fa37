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

void KRepRecordingSections::WriteEnd(KYQRFile* file, KRepCommandDict* commands,
                                     KRepFrameMap* frames, KRepNamedRefDict* refs,
                                     KRepPointDict* points, KRepStringDict* strings,
                                     platform::KCriticalSection* tablesLock) {
    file->WriteBank(commands, frames);
    commands->Clear();
    frames->Clear();
    {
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
