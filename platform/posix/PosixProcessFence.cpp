// POSIX backend of the process-wide fence: Linux's membarrier system call (private expedited,
// registered once). Other systems, and a kernel or sandbox that refuses the call, have none.
#include "platform/ProcessFence.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace yq::platform {

namespace {

#if defined(__linux__)
long Membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}
#endif

bool RegisterHeavyFence() {
#if defined(__linux__) && defined(SYS_membarrier)
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0) return false;
    // One fence now, so that a system that registers but then refuses the command is caught
    // here rather than on the rare side, where a failure could not be answered.
    return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
#else
    return false;
#endif
}

}  // namespace

bool HasHeavyFence() {
    static const bool available = RegisterHeavyFence();
    return available;
}

void HeavyFence() {
#if defined(__linux__) && defined(SYS_membarrier)
    // Registered and tried once by HasHeavyFence: the command does not fail afterwards.
    Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
#endif
}

}  // namespace yq::platform
