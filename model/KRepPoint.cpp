#include "model/KRepPoint.h"

#include "model/LittleEndian.h"

namespace yq {

KRepPoint KRepPoint::FromBytes(const uint8_t* src) {
    KRepPoint point;
    point.x = DecodeI32(src);
    point.y = DecodeI32(src + 4);
    point.z = DecodeI32(src + 8);
    return point;
}

void KRepPoint::ToBytes(uint8_t* dst) const {
    EncodeI32(dst, x);
    EncodeI32(dst + 4, y);
    EncodeI32(dst + 8, z);
}

}  // namespace yq
