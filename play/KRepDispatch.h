// Turns one recorded command back into the host call it stands for, and expands encoded draw
// lists into the host's own item layouts.
//
// Command blocks (offsets from the start of the block, little-endian, unaligned):
//   type  min size  host call and the block fields it takes
//    1    14   draw  OnCommand1(name u16@12, w i32@2, h i32@6, n u16@10)
//    4     6   draw  OnCommand4(name u16@4, 0, u16@2)
//   11     5   draw  OnCommand11(count u8@2, items, kind u8@3, b u8@4); list from @5
//   12     6   draw  OnCommand12(count u8@2, items, kind u8@3, name u16@4, 0, &zero); list from @6
//   13    33   draw  OnCommand13(n u8@2, params 24 packed bytes @3, text u16@31, c u16@27,
//                                l u16@29)
//   14    27   draw  OnCommand14(n u8@2, text u16@25, c u16@3, x i32@5, y i32@9, o i32@13,
//                                l u16@17, z i16@19, b i32@21)
//   17    14   draw  OnCommand17(x i32@2, y i32@6, z i32@10)
//   20    10   draw  OnCommand20(e i32@2, i32@6 != 0)
//   21 18442   draw  OnCommand21(x i32@2, y i32@6, the 18432 bytes from @10)
//   22    13   aux   OnCommand22(name u16@2, n i32@4, v i32@8, b u8@12)
//   23     4   aux   OnCommand23(name u16@2)
//   24    12   aux   OnCommand24(name u16@2, n i32@4, b i32@8)
//   25     2   aux   OnCommand25()
// Names and texts are string-table ids; 0 or an id the table does not hold gives null. Every
// other type is passed over, and so is a block shorter than its type's minimum: a replay file
// comes from a stranger, and no field is read outside the block that holds it.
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
    // host; types 22..25 also need an aux host.
    static void DispatchCommand(const KRepCommand& command, KRepStringDict* strings,
                                KRepPointDict* points, KRepNamedRefDict* namedRefs);

    // Fills the draw-list buffer from the encoded records at `data`. Only records that lie
    // wholly inside the `available` bytes are decoded, whatever `count` says. A kind above 9
    // writes nothing. For kinds 3..7 an unresolved named reference (or, for kinds 4..7, an
    // unresolved point 1 or 2) stops decoding; the rest of the buffer stays as it was.
    static void DecodeDrawList(int kind, int count, const uint8_t* data, int available,
                               KRepStringDict* strings, KRepPointDict* points,
                               KRepNamedRefDict* namedRefs);
};

}  // namespace yq
