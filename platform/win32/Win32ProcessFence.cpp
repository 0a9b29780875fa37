// Win32 backend of the process-wide fence: FlushProcessWriteBuffers (Windows Vista and later),
// which interrupts every processor running a thread of the process.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/ProcessFence.h"

namespace yq::platform {

bool HasHeavyFence() {
    return true;
}

void HeavyFence() {
    FlushProcessWriteBuffers();
}

}  // namespace yq::platform
