// The command block layouts shared by the recorder's block builders and the player's dispatch.
// The blocks go into the replay file unchanged, so this is part of the file format.
//
// Every block starts with its u16 size word (KRepCommand.h); the fields follow, little-endian
// and unaligned, at these offsets:
//   type  size        fields
//    1    14          2 i32 w   6 i32 h   10 u16 n   12 u16 text id
//    4     6          2 u16 value   4 u16 text id                        (played, never recorded)
//   11     5 + list   2 u8 item count   3 u8 kind   4 u8 b   5 the encoded draw list
//   12     6 + list   2 u8 item count   3 u8 kind   4 u16 text id   6 the encoded draw list
//   13    33          2 u8 n   3 the 24-byte packed parameter block   27 u16 text length
//                     29 u16 l   31 u16 text id
//   14    27          2 u8 n   3 u16 text length   5 i32 x   9 i32 y   13 i32 o   17 u16 l
//                     19 u16 z   21 i32 b   25 u16 text id
//   17    14          2 i32 x   6 i32 y   10 i32 z
//   20    10          2 i32 e   6 u32 b (a byte, zero-extended)
//   21    18442       2 i32 x   6 i32 y   10 the 18,432 data bytes
//   22    13          2 u16 text id   4 i32 n   8 i32 v   12 u8 b
//   23     4          2 u16 text id
//   24    12          2 u16 text id   4 i32 n   8 u32 b (a byte, zero-extended)
//   25     2          the size word only
// Text ids are string-table ids, 0 for none. The draw lists of types 11 and 12 are laid out in
// KRepDrawList.h; their blocks are the head above plus the list, so their size varies.
#pragma once

#include <cstdint>

namespace yq::command_layout {

inline constexpr int kSizeWord = 0;
inline constexpr int kLastType = 25;

struct Type1 {
    static constexpr int kSize = 14;
    static constexpr int kW = 2;
    static constexpr int kH = 6;
    static constexpr int kN = 10;
    static constexpr int kText = 12;
};

struct Type4 {
    static constexpr int kSize = 6;
    static constexpr int kValue = 2;
    static constexpr int kText = 4;
};

struct Type11 {
    static constexpr int kHead = 5;
    static constexpr int kCount = 2;
    static constexpr int kKind = 3;
    static constexpr int kB = 4;
    static constexpr int kList = kHead;
};

struct Type12 {
    static constexpr int kHead = 6;
    static constexpr int kCount = 2;
    static constexpr int kKind = 3;
    static constexpr int kText = 4;
    static constexpr int kList = kHead;
};

struct Type13 {
    static constexpr int kSize = 33;
    static constexpr int kN = 2;
    static constexpr int kParams = 3;
    static constexpr int kParamsSize = 24;
    static constexpr int kLength = 27;
    static constexpr int kL = 29;
    static constexpr int kText = 31;
};

struct Type14 {
    static constexpr int kSize = 27;
    static constexpr int kN = 2;
    static constexpr int kLength = 3;
    static constexpr int kX = 5;
    static constexpr int kY = 9;
    static constexpr int kO = 13;
    static constexpr int kL = 17;
    static constexpr int kZ = 19;
    static constexpr int kB = 21;
    static constexpr int kText = 25;
};

struct Type17 {
    static constexpr int kSize = 14;
    static constexpr int kX = 2;
    static constexpr int kY = 6;
    static constexpr int kZ = 10;
};

struct Type20 {
    static constexpr int kSize = 10;
    static constexpr int kE = 2;
    static constexpr int kB = 6;
};

struct Type21 {
    static constexpr int kX = 2;
    static constexpr int kY = 6;
    static constexpr int kData = 10;
    static constexpr int kDataSize = 18432;
    static constexpr int kSize = kData + kDataSize;
};

struct Type22 {
    static constexpr int kSize = 13;
    static constexpr int kText = 2;
    static constexpr int kN = 4;
    static constexpr int kV = 8;
    static constexpr int kB = 12;
};

struct Type23 {
    static constexpr int kSize = 4;
    static constexpr int kText = 2;
};

struct Type24 {
    static constexpr int kSize = 12;
    static constexpr int kText = 2;
    static constexpr int kN = 4;
    static constexpr int kB = 8;
};

struct Type25 {
    static constexpr int kSize = 2;
};

// The smallest block of each type that carries all of its fields, so the smallest the player
// accepts: the fixed size, or for types 11 and 12 the head in front of the list (a list shorter
// than its count is decoded as far as it goes). 0 for the types that are never played.
inline constexpr int kMinimumSizes[kLastType + 1] = {
    0,
    Type1::kSize,
    0,
    0,
    Type4::kSize,
    0,
    0,
    0,
    0,
    0,
    0,
    Type11::kHead,
    Type12::kHead,
    Type13::kSize,
    Type14::kSize,
    0,
    0,
    Type17::kSize,
    0,
    0,
    Type20::kSize,
    Type21::kSize,
    Type22::kSize,
    Type23::kSize,
    Type24::kSize,
    Type25::kSize,
};

inline constexpr int MinimumSize(int32_t type) {
    return type >= 0 && type <= kLastType ? kMinimumSizes[type] : 0;
}

static_assert(Type13::kParams + Type13::kParamsSize == Type13::kLength);
static_assert(Type14::kText + 2 == Type14::kSize && Type1::kText + 2 == Type1::kSize);
static_assert(Type13::kText + 2 == Type13::kSize && Type23::kText + 2 == Type23::kSize);

}  // namespace yq::command_layout
