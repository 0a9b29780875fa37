// Win32 backend of the process-wide fence: FlushProcessWriteBuffers (Windows Vista and later),
// which interrupts every processor running a thread of the process.
// The headers declare it for a target of Vista or later: the cross toolchain's default target
// is later, and the module needs Vista already (its condition variables, Win32CondVar.cpp).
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
