/*
 * Decodes fixed-width values from a byte range. Each typed read obtains its bytes through Take,
 * the one place that checks bounds and advances, and then decodes them.
 */
#include "file/KRepByteCursor.h"

#include "model/LittleEndian.h"

namespace yq {

bool KRepByteCursor::Take(size_t size, const uint8_t** bytes) {
    // With 2 bytes left, ReadU32 fails and leaves its output untouched; a following ReadU8 fails
    // too. Comparing sizes avoids forming a pointer past the end.
    if (failed_ || size > left_) return Fail();
    *bytes = at_;
    at_ += size;
    left_ -= size;
    return true;
}

bool KRepByteCursor::Skip(size_t size) {
    const uint8_t* unused = nullptr;
    return Take(size, &unused);
}

bool KRepByteCursor::ReadU8(uint8_t* value) {
    const uint8_t* raw = nullptr;
    if (!Take(1, &raw)) return false;
    *value = DecodeU8(raw);
    return true;
}

bool KRepByteCursor::ReadU16(uint16_t* value) {
    const uint8_t* raw = nullptr;
    if (!Take(2, &raw)) return false;
    *value = DecodeU16(raw);
    return true;
}

bool KRepByteCursor::ReadU32(uint32_t* value) {
    const uint8_t* raw = nullptr;
    if (!Take(4, &raw)) return false;
    *value = DecodeU32(raw);
    return true;
}

bool KRepByteCursor::ReadI32(int32_t* value) {
    const uint8_t* raw = nullptr;
    if (!Take(4, &raw)) return false;
    *value = DecodeI32(raw);
    return true;
}

}  // namespace yq
