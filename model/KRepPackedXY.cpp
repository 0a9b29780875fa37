#include "model/KRepPackedXY.h"

#include "model/LittleEndian.h"

namespace yq {

namespace {

void Encode24(uint8_t* dst, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    EncodeU8(dst, static_cast<uint8_t>(bits >> 16));
    EncodeU16(dst + 1, static_cast<uint16_t>(bits));
}

int32_t Decode24(const uint8_t* src) {
    const auto high = static_cast<int32_t>(static_cast<int8_t>(DecodeU8(src)));
    return high * 65536 + static_cast<int32_t>(DecodeU16(src + 1));
}

}  // namespace

KRepPackedXY KRepPackedXY::Pack(int32_t x, int32_t y) {
    KRepPackedXY packed;
    Encode24(packed.bytes, x);
    Encode24(packed.bytes + 3, y);
    return packed;
}

void KRepPackedXY::Unpack(int32_t* x, int32_t* y) const {
    if (x != nullptr) *x = Decode24(bytes);
    if (y != nullptr) *y = Decode24(bytes + 3);
}

}  // namespace yq
