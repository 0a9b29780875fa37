// A host draw item of kinds 3..7 in the host's byte layout, all zero until set:
//   0 point 1 (x, y, z as i32)   12 point 2   24 i32 value, u8, u8, u16 (the named reference)
//   32 name, 128 bytes            160..165 not encoded   166 u16 item byte   168 i32 (kind 3)
//   172 XY 1 (kinds 4, 5, 7)      180 XY 2 (kinds 4, 5) or five i32 values (kind 7)
//   188 point 3, 200 point 4 (kind 5)
// Item sizes: 172 (kinds 3, 6), 188 (4), 212 (5), 200 (7).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yq::test {

class HostItem {
  public:
    explicit HostItem(int kind);

    HostItem& Point(int which, int32_t x, int32_t y, int32_t z);  // which = 1..4
    HostItem& Ref(int32_t value, uint8_t byte1, uint8_t byte2, uint16_t field3);
    // At most 128 bytes of `name`; the rest of the field is zero.
    HostItem& Name(const std::string& name);
    HostItem& ItemByte(uint16_t value);
    HostItem& Kind3Value(int32_t value);
    HostItem& XY(int which, int32_t x, int32_t y);  // which = 1, 2
    HostItem& Value(int which, int32_t value);      // which = 1..5 (kind 7)
    // Fills the bytes no encoder reads (160..165) with distinct non-zero values, so that a
    // reader of the wrong offset notices.
    HostItem& Noise();

    const std::vector<uint8_t>& Get() const { return bytes_; }
    // The item size of `kind` (3..7); 172 for any other.
    static int HostSize(int kind);

  private:
    HostItem& Put32(size_t offset, int32_t v);
    std::vector<uint8_t> bytes_;
};

// Items back to back, as the host passes them.
std::vector<uint8_t> Concat(const std::vector<HostItem>& items);

}  // namespace yq::test
