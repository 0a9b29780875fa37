// The hash of the interning tables' key -> id index: XXH3 (64 bits) from the system's
// header-only xxHash, compiled into the module (no library to link or ship).
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace yq {

inline uint64_t HashBytes(const void* data, size_t size, uint64_t seed = 0) {
    return XXH3_64bits_withSeed(data, size, seed);
}

}  // namespace yq
