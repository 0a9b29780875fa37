// Two signed 32-bit values packed to 24 bits each (6 bytes):
//   0 u8 bits 16-23 of x, 1 u16 bits 0-15 of x, 3 u8 bits 16-23 of y, 4 u16 bits 0-15 of y.
// Unpacking sign-extends from bit 23. Never compared.
#pragma once

#include <cstdint>

#include "model/LittleEndian.h"

namespace yq {

struct KRepPackedXY {
    uint8_t bytes[6] = {};

    // Inline: capture packs the pairs of every draw item it encodes.
    static KRepPackedXY Pack(int32_t x, int32_t y) {
        KRepPackedXY packed;
        EncodePacked24(packed.bytes, x);
        EncodePacked24(packed.bytes + 3, y);
        return packed;
    }
    void Unpack(int32_t* x, int32_t* y) const;
};

}  // namespace yq
