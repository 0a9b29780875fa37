/*
 * Cuts blocks from a list of chunks in order, taking a new chunk from the heap once the kept ones
 * are used up.
 */
#include "model/KRepBlockArena.h"

#include <cstdlib>

namespace yq {

uint8_t* KRepBlockArena::AllocateInNextChunk(size_t size) {
    if (size == 0 || size > 65535) return nullptr;
    const size_t rounded = (size + 7) & ~size_t{7};
    if (current_ >= chunks_.size() || used_ + rounded > kChunkSize) {
        // After Reset with 3 chunks `current_` is 3, so `next` is 0 and the kept chunks are
        // reused; from the last chunk, 2, `next` is 3 and a new one is allocated.
        const size_t next = current_ >= chunks_.size() ? 0 : current_ + 1;
        if (next == chunks_.size()) {
            auto* chunk = static_cast<uint8_t*>(std::malloc(kChunkSize));
            if (chunk == nullptr) return nullptr;
            chunks_.push_back(chunk);
            if (fresh_ != nullptr) fresh_(chunk, kChunkSize);
        }
        current_ = next;
        used_ = 0;
    }
    uint8_t* block = chunks_[current_] + used_;
    used_ += rounded;
    return block;
}

void KRepBlockArena::Reset() {
    current_ = chunks_.size();
    used_ = 0;
}

void KRepBlockArena::Trim() {
    // 16 MiB in chunks of 1 MiB, so 16 chunks stay.
    const size_t keep = kKeptBytes / kChunkSize;
    while (chunks_.size() > keep) {
        std::free(chunks_.back());
        chunks_.pop_back();
    }
    Reset();
}

void KRepBlockArena::Release() {
    for (uint8_t* chunk : chunks_)
        std::free(chunk);
    chunks_.clear();
    Reset();
}

}  // namespace yq
