#include "file/KYqrLog.h"

namespace yq {

KYqrLog g_yqrLog;

KYqrLog::KYqrLog() : name{}, folder{}, stamp{}, line{}, scratch{}, counters{} {}

// The KRepFile destructor closes the stream; this object never has one.
KYqrLog::~KYqrLog() = default;

}  // namespace yq
