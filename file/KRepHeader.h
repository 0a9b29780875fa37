// The header block of the unpacked replay file: an image of the file's first 1104 bytes.
// ReplayFormat.h describes the sections that follow it.
//
// All integers little-endian, nothing aligned or padded:
//
//   offset length type       field           content
//   0      4      bytes      magic           'Y' 'Q' 'R' 0
//   4      1      uint8      version         14 (the module writes nothing else)
//   5      32     bytes      text            the recording's text; a zero byte follows it when it
//                                            is shorter than 32 bytes, none when it fills the field
//   37     4      int32      value           the recording's value
//   41     1      uint8      bankCount       bank sections written (at most kMaxBanks)
//   42     4      int32      namedRefOffset  file offset of the named-reference section
//   46     256    int32[64]  pointOffsets    [k]: file offset of point-table section k
//   302    4      int32      stringOffset    file offset of the string section
//   306    512    int32[128] bankOffsets     [n]: file offset of bank section n, n = 1..bankCount;
//                                            [0] is never written and stays 0
//   818    286    bytes      version-14 area zero, except captureMark
//   823    1      uint8      captureMark     3 once a type-20 command was seen while recording
//
// A header with version 13 or below is 818 bytes long (no version-14 area) and its sections
// start at 818; the sections are read the same way for every version, through the offsets.
// Every field that was never written is zero: the recorder clears the block when it creates
// its temporary file.
#pragma once

#include <cstdint>

namespace yq {

class KRepHeader {
  public:
    static constexpr int kSize = 1104;
    static constexpr int kOldSize = 818;  // version <= kLastOldVersion
    static constexpr int kLastOldVersion = 13;
    static constexpr uint8_t kCurrentVersion = 14;

    static constexpr int kMagicOffset = 0;
    static constexpr int kMagicSize = 4;
    static constexpr int kVersionOffset = 4;
    static constexpr int kTextOffset = 5;
    static constexpr int kTextSize = 32;
    static constexpr int kValueOffset = 37;
    static constexpr int kBankCountOffset = 41;
    static constexpr int kNamedRefOffsetOffset = 42;
    static constexpr int kPointOffsetsOffset = 46;
    static constexpr int kPointTableSlots = 64;
    static constexpr int kStringOffsetOffset = 302;
    static constexpr int kBankOffsetsOffset = 306;
    static constexpr int kBankSlots = 128;  // entry 0 unused, so banks 1..127
    static constexpr int kMaxBanks = kBankSlots - 1;
    static constexpr int kCaptureMarkOffset = 823;
    static constexpr uint8_t kCaptureMarkSeen = 3;

    static constexpr uint8_t kMagic[kMagicSize] = {'Y', 'Q', 'R', 0};

    // Zero bytes.
    KRepHeader() = default;

    void Clear();
    uint8_t* Data() { return bytes; }
    const uint8_t* Data() const { return bytes; }

    bool HasMagic() const;
    void SetMagic();
    uint8_t Version() const { return bytes[kVersionOffset]; }
    void SetVersion(uint8_t version) { bytes[kVersionOffset] = version; }
    // The text field, 32 bytes, not necessarily terminated.
    const uint8_t* Text() const { return bytes + kTextOffset; }
    // Length of the text: up to its zero byte, at most 32.
    int TextLength() const;
    // Copies `text` with its zero byte into the field, cut to the field's 32 bytes (a text
    // of 32 bytes or more gets no zero byte). Bytes behind the zero byte are not touched. Null
    // leaves the field as it is.
    void SetText(const char* text);
    int32_t Value() const;
    void SetValue(int32_t value);
    uint8_t BankCount() const { return bytes[kBankCountOffset]; }
    void SetBankCount(uint8_t count) { bytes[kBankCountOffset] = count; }
    int32_t NamedRefOffset() const;
    void SetNamedRefOffset(int32_t offset);
    // 0 for k outside 0..63.
    int32_t PointOffset(int k) const;
    // False, and nothing written, for k outside 0..63.
    bool SetPointOffset(int k, int32_t offset);
    int32_t StringOffset() const;
    void SetStringOffset(int32_t offset);
    // 0 for n outside 0..127.
    int32_t BankOffset(int n) const;
    // False, and nothing written, for n outside 1..127.
    bool SetBankOffset(int n, int32_t offset);
    uint8_t CaptureMark() const { return bytes[kCaptureMarkOffset]; }
    void SetCaptureMark(uint8_t mark) { bytes[kCaptureMarkOffset] = mark; }

    // The header length that a stored version byte announces.
    static int SizeForVersion(uint8_t version) {
        return version > kLastOldVersion ? kSize : kOldSize;
    }
    // Point-table section that holds the points of bank `bank` (1-based): banks 3k+1..3k+3 go
    // to table k. Also the table the writer fills after `bank` banks; bank 0 gives table 0.
    static int PointTableOfBank(int bank) { return (bank - 1) / kBanksPerPointTable; }
    // Whether bank `bank` is the last of its point table, so that its table is complete (and
    // written, and a new one begun) once the bank is handed over.
    static bool BankEndsPointTable(int bank) { return bank % kBanksPerPointTable == 0; }

  private:
    static constexpr int kBanksPerPointTable = 3;

    uint8_t bytes[kSize] = {};
};

static_assert(KRepHeader::kBankOffsetsOffset + 4 * KRepHeader::kBankSlots == KRepHeader::kOldSize);
static_assert(KRepHeader::kPointOffsetsOffset + 4 * KRepHeader::kPointTableSlots ==
              KRepHeader::kStringOffsetOffset);
static_assert(KRepHeader::kTextOffset + KRepHeader::kTextSize == KRepHeader::kValueOffset);
static_assert(sizeof(KRepHeader) == KRepHeader::kSize);

}  // namespace yq
