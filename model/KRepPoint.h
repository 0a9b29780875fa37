// The unpacked form of a point: three signed 32-bit values, as in the host's draw items
// (12 bytes: x, y, z little-endian).
#pragma once

#include <cstdint>

#include "model/LittleEndian.h"

namespace yq {

struct KRepPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    // Reads / writes the 12-byte host layout.
    // Inline: capture reads every point of every draw list it encodes.
    static KRepPoint FromBytes(const uint8_t* src) {
        KRepPoint point;
        point.x = DecodeI32(src);
        point.y = DecodeI32(src + 4);
        point.z = DecodeI32(src + 8);
        return point;
    }
    void ToBytes(uint8_t* dst) const;
};

}  // namespace yq
