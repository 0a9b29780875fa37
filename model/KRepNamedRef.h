// The key of the named-reference table, 9 bytes:
//   0 i32 value of the draw item   4 u8 first byte   5 u8 second byte   6 u8 third byte
//   7 u16 string-table id of the item's name
// Ordered as nine unsigned bytes from offset 0 (a byte-wise memory comparison), so the value
// compares least significant byte first. A cleared reference is nine zero bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

struct KRepNamedRef {
    uint8_t bytes[9] = {};

    // Inline: capture makes one for every draw item it encodes.
    static KRepNamedRef Make(int32_t value, uint8_t byte1, uint8_t byte2, uint8_t byte3,
                             uint16_t nameId) {
        KRepNamedRef ref;
        EncodeI32(ref.bytes, value);
        EncodeU8(ref.bytes + 4, byte1);
        EncodeU8(ref.bytes + 5, byte2);
        EncodeU8(ref.bytes + 6, byte3);
        EncodeU16(ref.bytes + 7, nameId);
        return ref;
    }
    int32_t Value() const;
    uint8_t Byte1() const { return bytes[4]; }
    uint8_t Byte2() const { return bytes[5]; }
    uint8_t Byte3() const { return bytes[6]; }
    uint16_t NameId() const;

    static bool Less(const KRepNamedRef& a, const KRepNamedRef& b);
    // Inline: the interning tables compare keys on every probe.
    bool operator==(const KRepNamedRef& other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

}  // namespace yq
