// The module's log file object. Exactly one exists, g_yqrLog, built when the module is loaded and
// destroyed when it is unloaded. Nothing in the module opens or writes it: the module logs
// nothing. Its buffers and counters are kept zeroed for a host tool that may want a log stream
// beside the replay files.
#pragma once

#include <cstdint>

#include "file/KRepFile.h"

namespace yq {

class KYqrLog : public KRepFile {
  public:
    KYqrLog();
    ~KYqrLog() override;

  protected:
    char name[104];
    char folder[104];
    char stamp[104];
    char line[512];
    char scratch[512];
    int32_t counters[12];
};

extern KYqrLog g_yqrLog;

}  // namespace yq
