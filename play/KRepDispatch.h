// Turns one recorded command back into the host call it stands for, and expands encoded draw
// lists into the host's own item layouts.
//
// The block layouts and the smallest block of each type are in model/KRepCommandLayout.h. Each
// played type makes one host call, the block's fields in this order:
//   type       host call
//    1   draw  OnCommand1(text, w, h, n)
//    4   draw  OnCommand4(text, 0, value)
//   11   draw  OnCommand11(count, items, kind, b)              the list decoded into the buffer
//   12   draw  OnCommand12(count, items, kind, text, 0, &zero) the list decoded into the buffer
//   13   draw  OnCommand13(n, params unpacked, text, text length, l)
//   14   draw  OnCommand14(n, text, text length, x, y, o, l, z as i16, b)
//   17   draw  OnCommand17(x, y, z)
//   20   draw  OnCommand20(e, b != 0)
//   21   draw  OnCommand21(x, y, the data bytes)
//   22   aux   OnCommand22(text, n, v, b)
//   23   aux   OnCommand23(text)
//   24   aux   OnCommand24(text, n, b)
//   25   aux   OnCommand25()
// Texts are string-table ids; 0 or an id the table does not hold gives null. Every other type is
// passed over, and so is a block shorter than its type's minimum: a replay file comes from a
// stranger, and no field is read outside the block that holds it.
#pragma once

#include <cstdint>

#include "model/KRepCommand.h"
#include "model/KRepDict.h"

namespace yq {

class KRepDispatch {
  public:
    // Host item sizes of the draw-list kinds 0..9, and encoded record sizes.
    static int ItemSize(int kind);
    static int RecordSize(int kind);

    // The largest list the count byte can describe, 255 items of the largest kind (212 bytes),
    // so the host may read `count` items of any kind without leaving the buffer.
    static constexpr int kDrawListBufferSize = 255 * 212;

    // The module-wide buffer that receives one decoded draw list at a time. It is never
    // cleared: items a list does not rewrite keep what the previous list left there.
    static uint8_t* DrawListBuffer();

    // Makes the one host call for `command` (see the table above). Nothing without a draw
    // host; types 22..25 also need an aux host. With `decodeList` false a draw list is not
    // decoded: the host is handed the buffer as it stands (a seek's catch-up has put the bytes
    // there that the original call was handed).
    static void DispatchCommand(const KRepCommand& command, KRepStringDict* strings,
                                KRepPointDict* points, KRepNamedRefDict* namedRefs,
                                bool decodeList = true);
    // True when DispatchCommand makes a host call for `command` (given the hosts): a played
    // type whose block is at least its type's minimum.
    static bool IsDispatched(const KRepCommand& command);
    // The decode DispatchCommand makes for a type-11 or type-12 command before its host call,
    // into `buffer` (kDrawListBufferSize bytes) instead of the module's buffer, and leaving the
    // tables as they are: an id in a gap of a table's ids reads as an empty entry, as the first
    // lookup of it in a playback does, but is not stored (PeekById). False, nothing written, for
    // any other command or one that DispatchCommand passes over.
    static bool DecodeListOf(const KRepCommand& command, uint8_t* buffer, KRepStringDict* strings,
                             KRepPointDict* points, KRepNamedRefDict* namedRefs);
    // The bytes of the buffer a type-11 or type-12 call hands the host: count items of its
    // kind (0 for any other command).
    static int ListBytesOf(const KRepCommand& command);

    // Fills the draw-list buffer from the encoded records at `data`. Only records that lie
    // wholly inside the `available` bytes are decoded, whatever `count` says. A kind above 9
    // writes nothing. For kinds 3..7 an unresolved named reference (or, for kinds 4..7, an
    // unresolved point 1 or 2) stops decoding; the rest of the buffer stays as it was.
    static void DecodeDrawList(int kind, int count, const uint8_t* data, int available,
                               KRepStringDict* strings, KRepPointDict* points,
                               KRepNamedRefDict* namedRefs);
};

}  // namespace yq
