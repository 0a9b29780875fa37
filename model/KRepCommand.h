// One recorded host command: a command type and a heap block in a packed little-endian layout.
//
// Block layout (the bytes go into the replay file unchanged):
//   offset 0  u16      N, the size of the whole block in bytes, these two bytes included
//   offset 2  N-2      the command's fields, packed, little-endian
// Invariant: the first word equals the number of bytes allocated for the block (2..65535).
//
// A record is a plain value: copying it shares the block, destroying it releases nothing.
// Only Release() frees the block. A command table takes the block over when it inserts it.
#pragma once

#include <cstdint>

#include "model/LittleEndian.h"

namespace yq {

class KRepCommand {
  public:
    KRepCommand() = default;
    KRepCommand(int32_t type, uint8_t* block) : type_(type), block_(block) {}

    // Type 0, no block. Releases nothing.
    void Clear();
    // Sets the type and allocates a block of `size` bytes (0: the type's default size) whose
    // first word holds the size; the other bytes are left unset. False, and no block, when the
    // size is below 2 or above 65535 or the heap is exhausted.
    bool Allocate(int32_t type, int size);
    // Default block size of a type; 0 for types without one.
    static int DefaultSize(int32_t type);
    // Takes other's type, then copies its block into a new block of this record. False for a
    // null other, for an other without a block (the type is taken all the same), or when the
    // allocation fails.
    bool CopyFrom(const KRepCommand* other);
    // Frees the block, if any; the type stays.
    void Release();

    int32_t GetType() const { return type_; }
    void SetType(int32_t type) { type_ = type; }
    uint8_t* GetBlock() const { return block_; }
    void SetBlock(uint8_t* block) { block_ = block; }
    // The block's size word; 0 when there is no block. Inline: capture reads it several times
    // per call, the writer once per command it writes.
    uint16_t BlockSize() const { return block_ == nullptr ? 0 : DecodeU16(block_); }

    // Order of the command table: type (signed), then the size word (unsigned), then the bytes
    // (unsigned, byte-wise). Both records must have a block.
    static bool Less(const KRepCommand& a, const KRepCommand& b);
    // True only when both have a block and type, size and every byte are equal.
    static bool Equals(const KRepCommand& a, const KRepCommand& b);

  private:
    int32_t type_ = 0;
    uint8_t* block_ = nullptr;
};

}  // namespace yq
