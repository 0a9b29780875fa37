// Builds command blocks and encoded draw-list records byte by byte for the player tests:
//   BlockBuilder(17).I32(1).I32(2).I32(3).Build()  ->  a type-17 KRepCommand of 14 bytes.
// The size word is prepended by Build and always equals the allocation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/KRepCommand.h"
#include "model/LittleEndian.h"

namespace yq::test {

class BlockBuilder {
  public:
    explicit BlockBuilder(int type = 0) : type_(type) { bytes_.reserve(64); }

    BlockBuilder& U8(unsigned v) {
        EncodeU8(Grow(1), static_cast<uint8_t>(v));
        return *this;
    }
    BlockBuilder& U16(unsigned v) {
        EncodeU16(Grow(2), static_cast<uint16_t>(v));
        return *this;
    }
    BlockBuilder& I32(int32_t v) {
        EncodeI32(Grow(4), v);
        return *this;
    }
    BlockBuilder& Bytes(const std::vector<uint8_t>& more) {
        if (!more.empty()) std::memcpy(Grow(more.size()), more.data(), more.size());
        return *this;
    }
    BlockBuilder& Zeros(size_t n) {
        if (n > 0) std::memset(Grow(n), 0, n);
        return *this;
    }
    // Cuts the content to `n` bytes (a block shorter than its type's layout).
    BlockBuilder& Cut(size_t n) {
        bytes_.resize(n);
        return *this;
    }

    // The content without a size word (an encoded record).
    const std::vector<uint8_t>& Content() const { return bytes_; }

    // A record whose block is the size word followed by the content; the caller (or the table
    // that takes it) owns the block.
    KRepCommand Build() const {
        size_t size = bytes_.size() + 2;
        auto* block = static_cast<uint8_t*>(std::malloc(size));
        EncodeU16(block, static_cast<uint16_t>(size));
        if (!bytes_.empty()) std::memcpy(block + 2, bytes_.data(), bytes_.size());
        return KRepCommand(type_, block);
    }

  private:
    // Room for n more bytes at the end; returns where they start.
    uint8_t* Grow(size_t n) {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        return bytes_.data() + at;
    }

    int type_;
    std::vector<uint8_t> bytes_;
};

}  // namespace yq::test
