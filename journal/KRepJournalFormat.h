// The recording journal: a write-ahead log beside a recording's temporary file, from which a
// recording cut short (a crash, a kill, a power loss) is rebuilt. It holds, in capture order,
// every new entry of every table and every id listed under a frame group, so the tables and
// frame maps of the unfinished recording can be replayed from it. Written by KRepJournal
// (through KRepJournalWriter), read by KRepJournalReader, applied by KRepJournalRecovery; this
// header is the one description of its bytes. All integers little-endian, nothing aligned.
//
// Name: the temporary file's path with kSuffix appended ("20261224031700.yqr.jnl").
//
// File: records, one after the other, nothing before the first:
//   0  u32  body length N, 1..kMaxBodySize
//   4  u32  CRC-32 (zlib's) of the N body bytes
//   8  N    body: u8 kind, then the kind's fields (offsets below count from the body's start)
// A reader stops at the first record that is cut, too long or fails its checksum, and at the
// first that is not well formed; everything after it is ignored.
//
// Kinds:
//   1 begin       1 magic "YQRJ"   5 u16 journal version (kVersion)
//                 7 the header's first 41 bytes as set at the start (magic, version, text,
//                   value; KRepHeader.h)   48 u8 capture mark at the start
//                 49 u16 length L of the temporary file's name (no folder)   51 L bytes of it
//                 Always the first record; a journal that does not start with it is foreign.
//   2 string      1 u16 id   3 the text's bytes (no terminator; N - 3 of them)
//   3 named ref   1 u16 id   3 the 9 bytes of the KRepNamedRef
//   4 point       1 u16 id   3 the 8 bytes of the KRepPackedPoint (current point table)
//   5 command     1 u16 id   3 i32 type   7 the whole block, size word included (N - 7 bytes,
//                   which the size word repeats); into the current bank
//   6 append      1 i32 frame group   5 u16 id; the id listed under the group, current bank
//   7 bank swap   1 i32 swap count after the swap   5 u8 1 when the point tables swapped too
//   8 group start 1 i32 tick   5 i32 frame group: the first capture of a run of calls of one
//                   frame group; everything up to the next group start belongs to this run
//   9 mark        1 u8 the header's capture mark, set while recording
//  10 gap         1 u32 1: capture could not hand over the record that belonged here, and drops
//                   every record after it until a resync; without one the journal ends here
//  11 stop        1 i32 the last tick; the host stopped the recording here
//  12 resync      1 i32 swap count after the swap   5 u8 1 when the point tables swapped at it
//                 6 u8 1 when capture's point table is a new one since the gap (empty it)
//                 7 u8 the header's capture mark: where the journal resumes after a gap, at a
//                   bank swap of capture. Banks handed over since the last swap record (the
//                   bank the gap began in included) and their point-table sections are those
//                   of the temporary file; capture's bank is empty; the string, named-ref and
//                   point records the gap lost follow (every string and named ref above the
//                   last id given before, every point of capture's table above the last given
//                   into it, or all of them when it is new), then the journal goes on as before.
//  13 append run  1 i32 frame group   5 u16 count C, 1..kMaxRunIds   7 C u16 ids (N = 7 + 2C):
//                   the C appends of the group, in their order, that it stands for. The journal's
//                   consumer joins consecutive appends of one group that it took from the queue at
//                   once; capture queues single appends. A run whose count disagrees with its
//                   length is not well formed.
//
// Versions: 1 wrote no append runs; a reader takes both.
// A recording starts with empty tables: every entry its file holds comes as a record, in the
// order the recording interned it (or, for what a gap lost, right after the resync).
#pragma once

#include <zlib.h>

#include <cstdint>

namespace yq::journal_format {

inline constexpr char kSuffix[] = ".jnl";
inline constexpr uint8_t kMagic[4] = {'Y', 'Q', 'R', 'J'};
inline constexpr uint16_t kVersion = 2;
inline constexpr uint16_t kOldestReadVersion = 1;

inline constexpr int kFrameHeadSize = 8;  // length, checksum
inline constexpr int kFrameLengthOffset = 0;
inline constexpr int kFrameChecksumOffset = 4;
// The largest body: a command record with the largest block.
inline constexpr uint32_t kMaxBodySize = 7 + 65535;

// The frame's checksum of its body: zlib's CRC-32.
inline uint32_t FrameChecksum(const uint8_t* body, uint32_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), body, size));
}

enum Kind : uint8_t {
    kBegin = 1,
    kString = 2,
    kNamedRef = 3,
    kPoint = 4,
    kCommand = 5,
    kAppend = 6,
    kBankSwap = 7,
    kGroupStart = 8,
    kCaptureMark = 9,
    kGap = 10,
    kStop = 11,
    kResync = 12,
    kAppendRun = 13,
};

inline constexpr int kKindOffset = 0;

// begin
inline constexpr int kBeginMagicOffset = 1;
inline constexpr int kBeginVersionOffset = 5;
inline constexpr int kBeginHeaderOffset = 7;
inline constexpr int kBeginHeaderSize = 41;
inline constexpr int kBeginMarkOffset = 48;
inline constexpr int kBeginNameLengthOffset = 49;
inline constexpr int kBeginNameOffset = 51;
inline constexpr int kMaxNameSize = 260;

// string, named ref, point, command: the id comes first
inline constexpr int kIdOffset = 1;
inline constexpr int kStringTextOffset = 3;
inline constexpr int kMaxStringSize = 65535;
inline constexpr int kNamedRefBytesOffset = 3;
inline constexpr int kNamedRefSize = 3 + 9;
inline constexpr int kPointBytesOffset = 3;
inline constexpr int kPointSize = 3 + 8;
inline constexpr int kCommandTypeOffset = 3;
inline constexpr int kCommandBlockOffset = 7;

// append
inline constexpr int kAppendGroupOffset = 1;
inline constexpr int kAppendIdOffset = 5;
inline constexpr int kAppendSize = 7;

// append run
inline constexpr int kRunGroupOffset = 1;
inline constexpr int kRunCountOffset = 5;
inline constexpr int kRunIdsOffset = 7;
inline constexpr int kRunIdSize = 2;
inline constexpr uint32_t kMaxRunIds = (kMaxBodySize - kRunIdsOffset) / kRunIdSize;
static_assert(kMaxRunIds <= 65535, "a run's count is a u16");

// bank swap
inline constexpr int kSwapCountOffset = 1;
inline constexpr int kSwapPointsOffset = 5;
inline constexpr int kBankSwapSize = 6;

// group start
inline constexpr int kGroupStartTickOffset = 1;
inline constexpr int kGroupStartGroupOffset = 5;
inline constexpr int kGroupStartSize = 9;

// mark
inline constexpr int kMarkOffset = 1;
inline constexpr int kMarkSize = 2;

// gap
inline constexpr int kGapLostOffset = 1;
inline constexpr int kGapSize = 5;

// stop
inline constexpr int kStopTickOffset = 1;
inline constexpr int kStopSize = 5;

// resync
inline constexpr int kResyncSwapCountOffset = 1;
inline constexpr int kResyncPointsOffset = 5;
inline constexpr int kResyncRestartedOffset = 6;
inline constexpr int kResyncMarkOffset = 7;
inline constexpr int kResyncSize = 8;

}  // namespace yq::journal_format
