// The packed replay file with zlib directly, none of the module's code: a zlib stream at the
// default level, fed in 32,768-byte chunks that are each sync-flushed, never finished (no final
// block, no Adler-32 trailer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yq::test {

// Inflates `packed`, handing each piece of output to `sink` as it comes. True when every packed
// byte was consumed without error and without the stream ending; otherwise false with the
// reason in *error. No packed bytes inflate to nothing.
bool InflatePieces(const uint8_t* packed, size_t size,
                   const std::function<void(const uint8_t*, size_t)>& sink, std::string* error);
// The same into *out, which holds whatever inflated even when it fails.
bool InflatePacked(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out,
                   std::string* error);
// Packs `unpacked` the way a replay file is packed; nothing for nothing.
std::vector<uint8_t> PackSyncFlushed(const std::vector<uint8_t>& unpacked);

}  // namespace yq::test
