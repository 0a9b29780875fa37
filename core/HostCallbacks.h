// The host's two callback objects, stored module-wide by the facade and read by the player's
// dispatch. Atomic because the host may set them while the loader thread plays the lead-in.
#pragma once

class IRepDrawHost;
class IRepAuxHost;

namespace yq {

IRepDrawHost* GetDrawHost();
IRepAuxHost* GetAuxHost();
// Stores the draw host, also when it is null.
void StoreDrawHost(IRepDrawHost* host);
// Stores the aux host only when it is not null.
void StoreAuxHost(IRepAuxHost* host);

}  // namespace yq
