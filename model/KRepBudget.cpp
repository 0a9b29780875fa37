/*
 * Keeps a running byte total within a limit.
 */
#include "model/KRepBudget.h"

namespace yq {

bool KRepBudget::Take(int64_t bytes) {
    // Compared with the room left instead of adding first, so a huge `bytes` cannot overflow.
    if (bytes < 0 || bytes > limit_ - used_) {
        exceeded_ = true;
        return false;
    }
    used_ += bytes;
    return true;
}

void KRepBudget::Give(int64_t bytes) {
    if (bytes <= 0) return;
    used_ = bytes >= used_ ? 0 : used_ - bytes;
}

void KRepBudget::Reset() {
    used_ = 0;
    exceeded_ = false;
}

}  // namespace yq
