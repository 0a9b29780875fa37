#include "model/KRepPackedXY.h"

#include "model/LittleEndian.h"

namespace yq {

KRepPackedXY KRepPackedXY::Pack(int32_t x, int32_t y) {
    KRepPackedXY packed;
    EncodePacked24(packed.bytes, x);
    EncodePacked24(packed.bytes + 3, y);
    return packed;
}

void KRepPackedXY::Unpack(int32_t* x, int32_t* y) const {
    if (x != nullptr) *x = DecodePacked24(bytes);
    if (y != nullptr) *y = DecodePacked24(bytes + 3);
}

}  // namespace yq
