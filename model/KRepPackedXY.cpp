/*
 * Decodes each 24-bit half separately; a null pointer skips that value.
 */
#include "model/KRepPackedXY.h"

#include "model/LittleEndian.h"

namespace yq {

void KRepPackedXY::Unpack(int32_t* x, int32_t* y) const {
    if (x != nullptr) *x = DecodePacked24(bytes);
    if (y != nullptr) *y = DecodePacked24(bytes + 3);
}

}  // namespace yq
