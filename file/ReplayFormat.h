// The sections of the unpacked replay file. The header that locates them is in KRepHeader.h;
// KYQRFile writes and reads both. All integers little-endian, nothing aligned or padded.
//
// File:
//   0 .. 1103     the header (818 bytes for version 13 and below)
//   1104 ..       sections, each starting where the previous one ended. A section's offset in
//                 the header is the file's size just before its first byte was written.
//
// Order written by the recorder: the cleared header; bank 1, bank 2, bank 3, point table 0,
// bank 4, bank 5, bank 6, point table 1, ...; at the end the last bank, the named-reference
// section, the last point table (index (bankCount - 1) / 3) and the string section; then the
// complete header over the cleared one. Readers use only the offsets.
//
// Every section begins with an int32 entry count followed by that many entries, in the order the
// table's forward map walks them (key order). Readers accept any order.
//
// Bank section (a command table and its frame map):
//   int32  command count
//   command entry * count:
//     uint16  id       the command's id in this bank, never 0
//     uint8   type     low 8 bits of the command type
//     uint16  size     the block's size in bytes, 2..65535
//     size    block    the whole block, size word included: its first two bytes repeat `size`
//   int32  group count
//   group entry * count, ascending by frame group:
//     int32   group    frame group (a tick rounded down to a multiple of 3), never negative
//     uint16  n        number of ids that follow
//     uint16 * n       command ids of this bank in issue order, never 0
//
// Named-reference section, 11-byte entries:
//   uint16 id, then the 9 bytes of the KRepNamedRef (i32 value, u8, u8, u8, u16 name id)
//
// Point-table section, 10-byte entries; table k holds the points of banks 3k+1..3k+3:
//   uint16 id, then the 8 bytes of the KRepPackedPoint
//
// String section:
//   uint16 id (never 0), uint16 length, then `length` bytes of text without a terminator
//
// Reading a file from a stranger: every read is checked and a section that ends early fails its
// read; a count is checked against the bytes left in the file before it drives a loop or an
// allocation; an offset outside the file reads nothing. Entries the tables refuse (id 0, an id
// already present) are dropped and the read goes on. A command entry whose size is below 2, or
// whose block does not start with its own size, is dropped (its bytes are skipped) rather than
// kept or repaired: such an entry was never written by the module, and a repaired size word
// would turn damaged bytes into a plausible command.
#pragma once

#include <cstdint>

namespace yq::replay_format {

constexpr int kCountSize = 4;

constexpr int kCommandEntryHeadSize = 5;  // id, type, size; the block follows
constexpr int kMinBlockSize = 2;
constexpr int kMaxBlockSize = 65535;
constexpr int kGroupEntryHeadSize = 6;  // group, id count; the ids follow
constexpr int kGroupIdSize = 2;
constexpr int kMaxIdsPerGroup = 65535;

constexpr int kNamedRefEntrySize = 11;
constexpr int kPointEntrySize = 10;
constexpr int kStringEntryHeadSize = 4;  // id, length; the text follows
constexpr int kMaxStringLength = 65535;

}  // namespace yq::replay_format
