// Until the recorder exists the facade runs without one and answers with its defaults.
#include "record/IREC.h"

namespace yq {
IREC* GetRecorder() {
    return nullptr;
}
}  // namespace yq
