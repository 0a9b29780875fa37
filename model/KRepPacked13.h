// The parameter block of command type 13.
//
// Unpacked (host) form, 32 bytes with natural alignment:
//   0 a i32   4 b i32   8 c i32   12 d u16   14 e u16   16 f i32   20 g i32   24 h u16
//   (26..27 padding)   28 i i32
// Packed form, 24 bytes (bytes 3..26 of a type-13 block):
//   0 a i32   4 b i32   8 c i32   12 low byte of d   13 low byte of e   14 f i32   18 g i32
//   22 low byte of h   23 low byte of i
// Unpacking zero-extends d, e, h (to 16 bits) and i (to 32 bits).
#pragma once

#include <cstdint>

namespace yq {

struct KRepParams13 {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    uint16_t d = 0;
    uint16_t e = 0;
    int32_t f = 0;
    int32_t g = 0;
    uint16_t h = 0;
    int32_t i = 0;

    static constexpr int kHostSize = 32;
    // Reads / writes the 32-byte host layout above (padding written as zero).
    static KRepParams13 FromHostBytes(const uint8_t* src);
    void ToHostBytes(uint8_t* dst) const;
};

struct KRepPacked13 {
    static constexpr int kSize = 24;
    uint8_t bytes[kSize] = {};

    static KRepPacked13 Pack(const KRepParams13& params);
    KRepParams13 Unpack() const;
};

}  // namespace yq
