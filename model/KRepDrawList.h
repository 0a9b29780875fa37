// The draw-list layouts shared by the recorder's encoder and the player's decoder: the host's
// item of each kind and its encoded record inside a type-11/12 command block. The encoded
// records go into the replay file unchanged, so this is part of the file format.
//
// Kinds 0, 1, 2, 8, 9: the record is the host item, copied (16, 28, 28, 28, 44 bytes).
// Kinds 3 to 7, host item (offsets in bytes, little-endian):
//   0 point 1 (x, y, z i32)   12 point 2   24 reference value i32   28 reference byte 1
//   29 reference byte 2   30 reference field 3 u16 (low byte kept)   32 name, 128 bytes, NUL
//   160 i32 and 164 u16: not recorded (the decoder writes 0)   166 item byte u16 (low byte kept)
//   168 kind-3 value i32
//   kinds 4, 5, 7: 172 XY pair 1 (two i32)   kinds 4, 5: 180 XY pair 2
//   kind 5: 188 point 3, 200 point 4          kind 7: 180, 184, 188, 192, 196 values 1..5 (i32)
// Kinds 3 to 7, encoded record:
//   0 u16 id of point 1   2 u16 id of point 2   4 u16 named-reference id   6 u8 item byte
//   7 i32 kind-3 value (kind 3) or four zero bytes (kinds 4..7)
//   kinds 4, 5, 7: 11 XY pair 1 packed (6 bytes)   kinds 4, 5: 17 XY pair 2 packed
//   kind 5: 23 u16 id of point 3, 25 u16 id of point 4
//   kind 7: 17, 21, 25, 29, 33 values 1..5 (i32)
#pragma once

namespace yq::draw_list {

inline constexpr int kLastKind = 9;

struct KindSizes {
    int item;    // bytes of one host item
    int record;  // bytes of one encoded record
};

inline constexpr KindSizes kKindSizes[kLastKind + 1] = {
    {16, 16},  {28, 28},  {28, 28},  {172, 11}, {188, 23},
    {212, 27}, {172, 11}, {200, 37}, {28, 28},  {44, 44},
};

// Both 0 for a kind above 9 (or negative).
inline constexpr int ItemSize(int kind) {
    return static_cast<unsigned>(kind) <= kLastKind ? kKindSizes[kind].item : 0;
}
inline constexpr int RecordSize(int kind) {
    return static_cast<unsigned>(kind) <= kLastKind ? kKindSizes[kind].record : 0;
}
// Kinds 3 to 7 are encoded field by field; the others are copied.
inline constexpr bool IsEncoded(int kind) {
    return kind >= 3 && kind <= 7;
}

// Host item of kinds 3 to 7.
inline constexpr int kItemPoint1 = 0;
inline constexpr int kItemPoint2 = 12;
inline constexpr int kItemRefValue = 24;
inline constexpr int kItemRefByte1 = 28;
inline constexpr int kItemRefByte2 = 29;
inline constexpr int kItemRefField3 = 30;
inline constexpr int kItemName = 32;
inline constexpr int kItemNameSize = 128;
inline constexpr int kItemUnrecorded160 = 160;
inline constexpr int kItemUnrecorded164 = 164;
inline constexpr int kItemByte = 166;
inline constexpr int kItemKind3Value = 168;
inline constexpr int kItemXY1 = 172;
inline constexpr int kItemXY2 = 180;
inline constexpr int kItemPoint3 = 188;
inline constexpr int kItemPoint4 = 200;
inline constexpr int kItemValues = 180;

// Encoded record of kinds 3 to 7.
inline constexpr int kRecPoint1 = 0;
inline constexpr int kRecPoint2 = 2;
inline constexpr int kRecNamedRef = 4;
inline constexpr int kRecItemByte = 6;
inline constexpr int kRecKind3Value = 7;
inline constexpr int kRecXY1 = 11;
inline constexpr int kRecXY2 = 17;
inline constexpr int kRecPoint3 = 23;
inline constexpr int kRecPoint4 = 25;
inline constexpr int kRecValues = 17;
inline constexpr int kValueCount = 5;

}  // namespace yq::draw_list
