/*
 * Converts the parameters between host bytes, the struct and the packed record, field by field at
 * fixed offsets, so neither struct padding nor the alignment of the buffers matters. Pack narrows
 * four fields to one byte each, so only values of 0..255 in them survive a round trip through
 * Unpack.
 */
#include "model/KRepPacked13.h"

#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

KRepParams13 KRepParams13::FromHostBytes(const uint8_t* src) {
    KRepParams13 params;
    params.a = DecodeI32(src);
    params.b = DecodeI32(src + 4);
    params.c = DecodeI32(src + 8);
    params.d = DecodeU16(src + 12);
    params.e = DecodeU16(src + 14);
    params.f = DecodeI32(src + 16);
    params.g = DecodeI32(src + 20);
    params.h = DecodeU16(src + 24);
    params.i = DecodeI32(src + 28);
    return params;
}

void KRepParams13::ToHostBytes(uint8_t* dst) const {
    // No field below covers bytes 26 and 27; clearing them first makes equal parameters give equal
    // bytes.
    std::memset(dst, 0, kHostSize);
    EncodeI32(dst, a);
    EncodeI32(dst + 4, b);
    EncodeI32(dst + 8, c);
    EncodeU16(dst + 12, d);
    EncodeU16(dst + 14, e);
    EncodeI32(dst + 16, f);
    EncodeI32(dst + 20, g);
    EncodeU16(dst + 24, h);
    EncodeI32(dst + 28, i);
}

KRepPacked13 KRepPacked13::Pack(const KRepParams13& params) {
    KRepPacked13 packed;
    EncodeI32(packed.bytes, params.a);
    EncodeI32(packed.bytes + 4, params.b);
    EncodeI32(packed.bytes + 8, params.c);
    // Keeps the low byte only: 0x1234 is stored as 0x34 and unpacks as 0x0034.
    EncodeU8(packed.bytes + 12, static_cast<uint8_t>(params.d));
    EncodeU8(packed.bytes + 13, static_cast<uint8_t>(params.e));
    EncodeI32(packed.bytes + 14, params.f);
    EncodeI32(packed.bytes + 18, params.g);
    EncodeU8(packed.bytes + 22, static_cast<uint8_t>(params.h));
    // The sign is lost here: -1 is stored as 0xFF and unpacks as 255.
    EncodeU8(packed.bytes + 23, static_cast<uint8_t>(params.i));
    return packed;
}

KRepParams13 KRepPacked13::Unpack() const {
    KRepParams13 params;
    params.a = DecodeI32(bytes);
    params.b = DecodeI32(bytes + 4);
    params.c = DecodeI32(bytes + 8);
    params.d = DecodeU8(bytes + 12);
    params.e = DecodeU8(bytes + 13);
    params.f = DecodeI32(bytes + 14);
    params.g = DecodeI32(bytes + 18);
    params.h = DecodeU8(bytes + 22);
    params.i = DecodeU8(bytes + 23);
    return params;
}

}  // namespace yq
