// The recorder's block builder: reads the arguments of one host call by its format letters and
// writes the command's block (layouts in model/KRepCommandLayout.h). It interns the call's texts
// and, for types 11 and 12, has the draw list encoded; it knows nothing of banks, frame groups,
// sampling or the snapshot, and runs without a recorder or a thread.
//
// Letters: each letter the type knows takes the next argument, an int or, for the pointer
// letters, a pointer; a letter given again takes another argument and the later value wins; any
// other letter takes none and is skipped (letters are matched case-sensitively). A known letter
// the format does not carry reads as 0 or null. Types 22 and 24 read only the format's first
// letter; type 23 reads no format, its text is the first argument; type 25 takes nothing.
//
// A call is dropped (size 0) when a text cannot be interned (the string table is full: the
// command would lose its text) or when the draw list of type 11 or 12 is refused.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "model/KRepCommandLayout.h"
#include "model/KRepDict.h"
#include "record/KRepCallMemo.h"
#include "record/KRepDrawListEncoder.h"
#include "record/KRepRecordTables.h"

namespace yq {

class KRepBlockBuilder {
  public:
    // The largest block: a type-12 head and a full encoding area.
    static constexpr int kBlockCapacity =
        command_layout::Type12::kHead + KRepDrawListEncoder::kAreaSize;

    // Texts are interned through `tables`; draw lists are encoded by `encoder`. Both outlive
    // the builder.
    KRepBlockBuilder(KRepRecordTables& tables, KRepDrawListEncoder& encoder);
    KRepBlockBuilder(const KRepBlockBuilder&) = delete;
    KRepBlockBuilder& operator=(const KRepBlockBuilder&) = delete;

    // Builds the block of one call of `type` into Block(), reading `args` once; the points of a
    // draw list go into `points`. Returns the block's size, 0 when the type records nothing or
    // the call is dropped. `format` may be null only for types 23 and 25.
    //
    // With a `memo`, a call that hands over bytes by pointer (types 11, 12 and 21) is first
    // looked up in it under `serial` once its letters are read: on a hit nothing is built or
    // interned, Build returns 0 and MemoHit() gives the id the call's command has in the bank.
    // MemoCall() is the call as the memo sees it (null on a hit and when the call had none to
    // offer), for the caller to remember once the command is listed. Under the same serial the
    // draw-list encoder reuses the ids of items it saw before (KRepDrawListEncoder).
    int Build(int type, const char* format, va_list args, KRepPointDict* points,
              const KRepCallMemo* memo = nullptr, uint32_t serial = 0);
    uint16_t MemoHit() const { return memoHit_; }
    const KRepCallMemo::Call* MemoCall() const { return memoHas_ ? &memoCall_ : nullptr; }
    // Where in the built block the bytes of MemoCall() lie as the call handed them over; -1
    // when the block does not hold them so (KRepCallMemo::Remember's `inBank`).
    int MemoBytesInBlock() const { return memoHas_ ? memoBytesAt_ : -1; }
    // The block of the last Build that returned a size; its size word is at offset 0.
    const uint8_t* Block() const { return block_; }
    uint8_t* Block() { return block_; }

  private:
    int BuildType1(const char* format, va_list args);
    int BuildType11(const char* format, va_list args, KRepPointDict* points);
    int BuildType12(const char* format, va_list args, KRepPointDict* points);
    int BuildType13(const char* format, va_list args);
    int BuildType14(const char* format, va_list args);
    int BuildType17(const char* format, va_list args);
    int BuildType20(const char* format, va_list args);
    int BuildType21(const char* format, va_list args);
    int BuildType22(const char* format, va_list args);
    int BuildType23(va_list args);
    int BuildType24(const char* format, va_list args);
    int BuildType25();
    // Writes the text's id, 0 for a null text; false when the text could not be interned.
    bool InternText(const char* text, int size, uint16_t* id);
    // Offers the call to the memo of this Build; true on a hit (nothing is to be built).
    bool MemoLookup(const KRepCallMemo::Call& call);
    // The serial under which the encoder may reuse the ids of items seen before: that of a
    // Build with a memo (the recorder hands one in only while it records), else 0 for none.
    uint32_t EncoderSerial() const { return memo_ != nullptr ? memoSerial_ : 0; }

    KRepRecordTables& tables_;
    KRepDrawListEncoder& encoder_;
    // The memo of the Build in progress (null for none) and what it gave.
    const KRepCallMemo* memo_ = nullptr;
    uint32_t memoSerial_ = 0;
    bool memoHas_ = false;
    int memoBytesAt_ = -1;
    uint16_t memoHit_ = 0;
    KRepCallMemo::Call memoCall_;
    uint8_t block_[kBlockCapacity] = {};
};

}  // namespace yq
