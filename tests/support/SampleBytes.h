// Bytes for packing tests: runs of noise and of short repeating patterns, different for every
// seed, so a deflater meets both stored and well-compressed blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq::test {

// Noise in every other run of 20,000 bytes, a pattern of period 61 in the others.
inline std::vector<uint8_t> MixedBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (i / 20000) % 2 == 0 ? static_cast<uint8_t>(state >> 24)
                                        : static_cast<uint8_t>((i + seed) % 61);
    }
    return bytes;
}

}  // namespace yq::test
