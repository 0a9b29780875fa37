// Storage for the command blocks of one of the player's banks: blocks are cut from large
// chunks one after the other and given back all at once when the bank is emptied, so reading a
// bank costs no allocation per command and emptying it no free per command, and the chunks are
// used again by the next bank (their pages are already mapped).
//
// Blocks stored here belong to the arena: a table holds them as borrowed and never frees them
// (KRepCommandDict::AddBorrowedById). The arena must outlive every table entry that points into
// it, and a table must be emptied before its arena is reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq {

class KRepBlockArena {
  public:
    static constexpr size_t kChunkSize = size_t{1} << 20;
    // What Trim keeps for the next playback.
    static constexpr size_t kKeptBytes = size_t{16} << 20;

    // Called with every chunk the arena takes from the heap, before a block is cut from it;
    // the recorder makes the chunk's pages resident there (platform::PopulateForWrite), in one
    // system call instead of a page fault at the first write to each page. Its result is not
    // used: the pages fault in as before when it could not.
    using FreshChunk = bool (*)(void* chunk, size_t size);

    KRepBlockArena() = default;
    KRepBlockArena(const KRepBlockArena&) = delete;
    KRepBlockArena& operator=(const KRepBlockArena&) = delete;
    ~KRepBlockArena() { Release(); }

    // `size` bytes (1..65535), 8-byte aligned; null for another size or when the heap is
    // exhausted. Inline while the block fits the current chunk (capture cuts one per new
    // command); a new chunk is taken out of line.
    uint8_t* Allocate(size_t size) {
        const size_t rounded = (size + 7) & ~size_t{7};
        if (size == 0 || size > 65535 || current_ >= chunks_.size() || used_ + rounded > kChunkSize)
            return AllocateInNextChunk(size);
        uint8_t* block = chunks_[current_] + used_;
        used_ += rounded;
        return block;
    }
    // Every block given back; the chunks stay for the next bank.
    void Reset();
    // As Reset, and every chunk beyond kKeptBytes freed (the end of a playback).
    void Trim();
    // Every chunk freed.
    void Release();

    size_t ChunkCount() const { return chunks_.size(); }
    void SetFreshChunk(FreshChunk fresh) { fresh_ = fresh; }

  private:
    // Allocate when the block does not fit the current chunk (or there is none, or `size` is
    // out of range).
    uint8_t* AllocateInNextChunk(size_t size);

    std::vector<uint8_t*> chunks_;
    size_t current_ = 0;  // index of the chunk blocks are cut from; chunks_.size() when none
    size_t used_ = 0;     // bytes of it given out
    FreshChunk fresh_ = nullptr;
};

}  // namespace yq
