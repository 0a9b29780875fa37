/*
 * Two independent atomics hold the pointers; release stores pair with acquire loads, so a reader
 * sees whatever the storing thread wrote to the object beforehand.
 */
#include "core/HostCallbacks.h"

#include <atomic>

namespace yq {

namespace {
std::atomic<IRepDrawHost*> g_drawHost{nullptr};
std::atomic<IRepAuxHost*> g_auxHost{nullptr};
}  // namespace

IRepDrawHost* GetDrawHost() {
    return g_drawHost.load(std::memory_order_acquire);
}
IRepAuxHost* GetAuxHost() {
    return g_auxHost.load(std::memory_order_acquire);
}
void StoreDrawHost(IRepDrawHost* host) {
    g_drawHost.store(host, std::memory_order_release);
}
void StoreAuxHost(IRepAuxHost* host) {
    // Null leaves the earlier pointer in force.
    if (host != nullptr) g_auxHost.store(host, std::memory_order_release);
}

}  // namespace yq
