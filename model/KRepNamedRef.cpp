#include "model/KRepNamedRef.h"

#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

KRepNamedRef KRepNamedRef::Make(int32_t value, uint8_t byte1, uint8_t byte2, uint8_t byte3,
                                uint16_t nameId) {
    KRepNamedRef ref;
    EncodeI32(ref.bytes, value);
    EncodeU8(ref.bytes + 4, byte1);
    EncodeU8(ref.bytes + 5, byte2);
    EncodeU8(ref.bytes + 6, byte3);
    EncodeU16(ref.bytes + 7, nameId);
    return ref;
}

int32_t KRepNamedRef::Value() const {
    return DecodeI32(bytes);
}

uint16_t KRepNamedRef::NameId() const {
    return DecodeU16(bytes + 7);
}

bool KRepNamedRef::Less(const KRepNamedRef& a, const KRepNamedRef& b) {
    // Raw byte order on purpose: the value compares least significant byte first.
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

}  // namespace yq
