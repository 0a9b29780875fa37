/*
 * Expands packed points and orders them by their stored bits, which for x and y differs from
 * numeric order.
 */
#include "model/KRepPackedPoint.h"

#include "model/LittleEndian.h"

namespace yq {

KRepPoint KRepPackedPoint::Unpack() const {
    KRepPoint point;
    point.x = DecodePacked24(bytes);
    point.y = DecodePacked24(bytes + 3);
    point.z = DecodeI16(bytes + 6);
    return point;
}

bool KRepPackedPoint::Less(const KRepPackedPoint& a, const KRepPackedPoint& b) {
    // Bits 16-23 decide before the low 16, so x compares as an unsigned 24-bit number: -1
    // (0xFFFFFF) sorts after 1.
    if (a.bytes[0] != b.bytes[0]) return a.bytes[0] < b.bytes[0];
    const uint16_t xLowA = DecodeU16(a.bytes + 1);
    const uint16_t xLowB = DecodeU16(b.bytes + 1);
    if (xLowA != xLowB) return xLowA < xLowB;
    if (a.bytes[3] != b.bytes[3]) return a.bytes[3] < b.bytes[3];
    const uint16_t yLowA = DecodeU16(a.bytes + 4);
    const uint16_t yLowB = DecodeU16(b.bytes + 4);
    if (yLowA != yLowB) return yLowA < yLowB;
    return DecodeI16(a.bytes + 6) < DecodeI16(b.bytes + 6);
}

}  // namespace yq
