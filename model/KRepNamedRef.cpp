#include "model/KRepNamedRef.h"

#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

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
