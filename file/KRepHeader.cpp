#include "file/KRepHeader.h"

#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

void KRepHeader::Clear() {
    std::memset(bytes, 0, sizeof bytes);
}

bool KRepHeader::HasMagic() const {
    return std::memcmp(bytes + kMagicOffset, kMagic, kMagicSize) == 0;
}

void KRepHeader::SetMagic() {
    std::memcpy(bytes + kMagicOffset, kMagic, kMagicSize);
}

int KRepHeader::TextLength() const {
    int length = 0;
    while (length < kTextSize && bytes[kTextOffset + length] != 0)
        ++length;
    return length;
}

void KRepHeader::SetText(const char* text) {
    if (text == nullptr) return;
    int length = 0;
    while (length < kTextSize && text[length] != '\0')
        ++length;
    std::memcpy(bytes + kTextOffset, text, static_cast<size_t>(length));
    // The zero byte ends a shorter text; the bytes behind it keep what they held (the recorder
    // cleared the whole block when it created the file). A text of 32 bytes or more fills the
    // field without one, so nothing is written into `value`.
    if (length < kTextSize) bytes[kTextOffset + length] = 0;
}

int32_t KRepHeader::Value() const {
    return DecodeI32(bytes + kValueOffset);
}

void KRepHeader::SetValue(int32_t value) {
    EncodeI32(bytes + kValueOffset, value);
}

int32_t KRepHeader::NamedRefOffset() const {
    return DecodeI32(bytes + kNamedRefOffsetOffset);
}

void KRepHeader::SetNamedRefOffset(int32_t offset) {
    EncodeI32(bytes + kNamedRefOffsetOffset, offset);
}

int32_t KRepHeader::PointOffset(int k) const {
    if (k < 0 || k >= kPointTableSlots) return 0;
    return DecodeI32(bytes + kPointOffsetsOffset + 4 * k);
}

bool KRepHeader::SetPointOffset(int k, int32_t offset) {
    if (k < 0 || k >= kPointTableSlots) return false;
    EncodeI32(bytes + kPointOffsetsOffset + 4 * k, offset);
    return true;
}

int32_t KRepHeader::StringOffset() const {
    return DecodeI32(bytes + kStringOffsetOffset);
}

void KRepHeader::SetStringOffset(int32_t offset) {
    EncodeI32(bytes + kStringOffsetOffset, offset);
}

int32_t KRepHeader::BankOffset(int n) const {
    if (n < 0 || n >= kBankSlots) return 0;
    return DecodeI32(bytes + kBankOffsetsOffset + 4 * n);
}

bool KRepHeader::SetBankOffset(int n, int32_t offset) {
    if (n < 1 || n >= kBankSlots) return false;
    EncodeI32(bytes + kBankOffsetsOffset + 4 * n, offset);
    return true;
}

}  // namespace yq
