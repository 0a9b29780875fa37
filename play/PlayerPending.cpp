// Until the player exists the facade runs without one and answers with its defaults.
#include "play/IPlay.h"

namespace yq {
IPlay* GetPlayer() {
    return nullptr;
}
}  // namespace yq
