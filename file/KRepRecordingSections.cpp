#include "file/KRepRecordingSections.h"

namespace yq {

namespace {

class MaybeLocked {
  public:
    explicit MaybeLocked(platform::KCriticalSection* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->Enter();
    }
    ~MaybeLocked() {
        if (lock_ != nullptr) lock_->Leave();
    }
    MaybeLocked(const MaybeLocked&) = delete;
    MaybeLocked& operator=(const MaybeLocked&) = delete;

  private:
    platform::KCriticalSection* lock_;
};

}  // namespace

void KRepRecordingSections::WriteHandedBank(KYQRFile* file, KRepCommandDict* commands,
                                            KRepFrameMap* frames, KRepPointDict* points,
                                            int32_t swapCount) {
    file->WriteBank(commands, frames);
    commands->Clear();
    frames->Clear();
    if (swapCount % 3 == 0) {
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
        MaybeLocked guard(tablesLock);
        file->WriteNamedRefs(refs);
    }
    file->WritePoints(points);
    points->Clear();
    {
        MaybeLocked guard(tablesLock);
        file->WriteStrings(strings);
    }
    file->WriteHeader(nullptr);
}

}  // namespace yq
