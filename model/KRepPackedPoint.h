// A point packed to 8 bytes:
//   0 u8   bits 16-23 of x      1 u16  bits 0-15 of x
//   3 u8   bits 16-23 of y      4 u16  bits 0-15 of y
//   6 i16  bits 0-15 of z
// Unpacking sign-extends x and y from bit 23 and z from bit 15.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/KRepPoint.h"
#include "model/LittleEndian.h"

namespace yq {

struct KRepPackedPoint {
    uint8_t bytes[8] = {};

    // Inline: capture packs every point of every draw list it encodes.
    static KRepPackedPoint Pack(const KRepPoint& point) {
        // The three fields in one store: x at bit 0, y at bit 24, z's low 16 bits at bit 48.
        KRepPackedPoint packed;
        EncodeU64(packed.bytes, static_cast<uint64_t>(Packed24Bits(point.x)) |
                                    static_cast<uint64_t>(Packed24Bits(point.y)) << 24 |
                                    static_cast<uint64_t>(static_cast<uint16_t>(point.z)) << 48);
        return packed;
    }
    KRepPoint Unpack() const;

    // Point-table order: byte 0, u16 at 1, byte 3, u16 at 4 (all unsigned), then the i16 at 6
    // signed; the first difference decides.
    static bool Less(const KRepPackedPoint& a, const KRepPackedPoint& b);
    // Inline: the interning tables compare keys on every probe.
    bool operator==(const KRepPackedPoint& other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

}  // namespace yq
