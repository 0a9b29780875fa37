// Fixed-width little-endian encoding of unaligned integers. Every byte layout of the module
// (command blocks, packed records, the replay file) is read and written through these, never by
// casting a struct over the bytes.
#pragma once

#include <cstdint>

namespace yq {

inline void EncodeU8(uint8_t* dst, uint8_t value) {
    dst[0] = value;
}

inline void EncodeU16(uint8_t* dst, uint16_t value) {
    dst[0] = static_cast<uint8_t>(value);
    dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeI16(uint8_t* dst, int16_t value) {
    EncodeU16(dst, static_cast<uint16_t>(value));
}

inline void EncodeU32(uint8_t* dst, uint32_t value) {
    dst[0] = static_cast<uint8_t>(value);
    dst[1] = static_cast<uint8_t>(value >> 8);
    dst[2] = static_cast<uint8_t>(value >> 16);
    dst[3] = static_cast<uint8_t>(value >> 24);
}

inline void EncodeI32(uint8_t* dst, int32_t value) {
    EncodeU32(dst, static_cast<uint32_t>(value));
}

inline void EncodeU64(uint8_t* dst, uint64_t value) {
    EncodeU32(dst, static_cast<uint32_t>(value));
    EncodeU32(dst + 4, static_cast<uint32_t>(value >> 32));
}

inline uint8_t DecodeU8(const uint8_t* src) {
    return src[0];
}

inline uint16_t DecodeU16(const uint8_t* src) {
    return static_cast<uint16_t>(src[0] | (static_cast<uint16_t>(src[1]) << 8));
}

inline int16_t DecodeI16(const uint8_t* src) {
    return static_cast<int16_t>(DecodeU16(src));
}

inline uint32_t DecodeU32(const uint8_t* src) {
    return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
           (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

inline int32_t DecodeI32(const uint8_t* src) {
    return static_cast<int32_t>(DecodeU32(src));
}

// A value kept to 24 bits as the packed records store it: bits 16..23 as one byte, then bits
// 0..15 as a u16 (3 bytes). Decoding sign-extends from bit 23.
// Packed24Bits gives those 3 bytes as the low 24 bits of a little-endian number, for callers
// that write several packed fields in one store.
inline uint32_t Packed24Bits(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return ((bits >> 16) & 0xFFu) | ((bits & 0xFFFFu) << 8);
}

inline void EncodePacked24(uint8_t* dst, int32_t value) {
    const uint32_t bits = Packed24Bits(value);
    EncodeU8(dst, static_cast<uint8_t>(bits));
    EncodeU16(dst + 1, static_cast<uint16_t>(bits >> 8));
}

inline int32_t DecodePacked24(const uint8_t* src) {
    const auto high = static_cast<int32_t>(static_cast<int8_t>(DecodeU8(src)));
    return high * 65536 + static_cast<int32_t>(DecodeU16(src + 1));
}

}  // namespace yq
