/*
 * Lays out one item as a byte vector whose size the constructor fixes by kind; the setters
 * overwrite bytes at fixed offsets and return the item for chaining. A setter may only be used on
 * a kind whose item reaches its offset. XY 2 and the first two Values share bytes 180..187, so the
 * later call wins.
 */
#include "tests/support/HostItem.h"

#include <algorithm>
#include <cstring>

namespace yq::test {

int HostItem::HostSize(int kind) {
    switch (kind) {
        case 4:
            return 188;
        case 5:
            return 212;
        case 7:
            return 200;
        default:
            return 172;
    }
}

HostItem::HostItem(int kind) : bytes_(static_cast<size_t>(HostSize(kind)), 0) {}

HostItem& HostItem::Put32(size_t offset, int32_t v) {
    const auto bits = static_cast<uint32_t>(v);
    // Shifts put the low byte first on any machine: 0x01020304 is stored as 04 03 02 01.
    for (size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    return *this;
}

HostItem& HostItem::Point(int which, int32_t x, int32_t y, int32_t z) {
    // Points count from 1, so entry 0 is only a filler. Point 4 ends at byte 212, the full size of
    // kind 5.
    static const size_t kOffsets[] = {0, 0, 12, 188, 200};
    const size_t at = kOffsets[which];
    Put32(at, x);
    Put32(at + 4, y);
    return Put32(at + 8, z);
}

HostItem& HostItem::Ref(int32_t value, uint8_t byte1, uint8_t byte2, uint16_t field3) {
    Put32(24, value);
    bytes_[28] = byte1;
    bytes_[29] = byte2;
    bytes_[30] = static_cast<uint8_t>(field3);
    bytes_[31] = static_cast<uint8_t>(field3 >> 8);
    return *this;
}

HostItem& HostItem::Name(const std::string& name) {
    // Cleared first, so a short name set over a longer one leaves no tail. A name of 128 bytes or
    // more fills the field without a terminating zero.
    std::fill(bytes_.begin() + 32, bytes_.begin() + 160, 0);
    std::memcpy(bytes_.data() + 32, name.data(), std::min<size_t>(name.size(), 128));
    return *this;
}

HostItem& HostItem::ItemByte(uint16_t value) {
    bytes_[166] = static_cast<uint8_t>(value);
    bytes_[167] = static_cast<uint8_t>(value >> 8);
    return *this;
}

HostItem& HostItem::Kind3Value(int32_t value) {
    return Put32(168, value);
}

HostItem& HostItem::XY(int which, int32_t x, int32_t y) {
    const size_t at = which == 1 ? 172 : 180;
    Put32(at, x);
    return Put32(at + 4, y);
}

HostItem& HostItem::Value(int which, int32_t value) {
    // Value 5 starts at 180 + 16 = 196 and takes the last 4 bytes of a 200-byte item.
    return Put32(180 + 4 * static_cast<size_t>(which - 1), value);
}

HostItem& HostItem::Noise() {
    // The cast keeps the low byte: 0xA0 + 160 = 320 becomes 0x40, so the six bytes are 0x40..0x45.
    for (size_t i = 160; i < 166; ++i)
        bytes_[i] = static_cast<uint8_t>(0xA0 + i);
    return *this;
}

std::vector<uint8_t> Concat(const std::vector<HostItem>& items) {
    std::vector<uint8_t> all;
    for (const HostItem& item : items)
        all.insert(all.end(), item.Get().begin(), item.Get().end());
    return all;
}

}  // namespace yq::test
