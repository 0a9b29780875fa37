// The unpacked form of a point: three signed 32-bit values, as in the host's draw items
// (12 bytes: x, y, z little-endian).
#pragma once

#include <cstdint>

namespace yq {

struct KRepPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    // Reads / writes the 12-byte host layout.
    static KRepPoint FromBytes(const uint8_t* src);
    void ToBytes(uint8_t* dst) const;
};

}  // namespace yq
