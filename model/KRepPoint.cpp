/*
 * Writes the coordinates in the 12-byte layout that FromBytes reads back.
 */
#include "model/KRepPoint.h"

#include "model/LittleEndian.h"

namespace yq {

void KRepPoint::ToBytes(uint8_t* dst) const {
    EncodeI32(dst, x);
    EncodeI32(dst + 4, y);
    EncodeI32(dst + 8, z);
}

}  // namespace yq
