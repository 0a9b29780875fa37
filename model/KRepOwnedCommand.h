// A command record whose block no table has taken yet. It owns the block: moving it moves the
// block, and its destructor frees whatever is still in it. A table takes it by move (by value)
// and either keeps the block or lets the holder free it on return, so no caller ever frees a
// block or needs to know which of the two happened.
//
// KRepCommand stays the plain record the tables store; this holder only carries a block to
// them.
#pragma once

#include <cstdint>

#include "model/KRepCommand.h"

namespace yq {

class KRepOwnedCommand {
  public:
    // No block.
    KRepOwnedCommand() = default;
    ~KRepOwnedCommand();
    KRepOwnedCommand(KRepOwnedCommand&& other) noexcept;
    KRepOwnedCommand& operator=(KRepOwnedCommand&& other) noexcept;
    KRepOwnedCommand(const KRepOwnedCommand&) = delete;
    KRepOwnedCommand& operator=(const KRepOwnedCommand&) = delete;

    // A new block of `size` bytes (0: the type's default size) whose size word is set and whose
    // other bytes are unset; no block for a size outside 2..65535 or an exhausted heap
    // (KRepCommand::Allocate). The type is kept either way.
    static KRepOwnedCommand Allocate(int32_t type, int size);
    // A heap copy of `command`'s block under its type; no block when it has none.
    static KRepOwnedCommand CopyOf(const KRepCommand& command);
    // Takes over a record whose block was allocated with std::malloc and belongs to nobody.
    static KRepOwnedCommand Adopt(KRepCommand command);

    bool HasBlock() const { return record_.GetBlock() != nullptr; }
    // The record, for lookups and comparisons; the block stays owned by this holder.
    const KRepCommand& Record() const { return record_; }
    uint8_t* Block() { return record_.GetBlock(); }

    // For the tables only: gives up the block without freeing it, once the record is stored
    // where it will be freed. The holder has no block afterwards.
    KRepCommand Disown();

  private:
    explicit KRepOwnedCommand(KRepCommand record) : record_(record) {}

    KRepCommand record_;
};

}  // namespace yq
