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
    explicit BlockBuilder(int type = 0) : type_(type) {}

    BlockBuilder& U8(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BlockBuilder& U16(unsigned v) {
        uint8_t b[2];
        EncodeU16(b, static_cast<uint16_t>(v));
        bytes_.insert(bytes_.end(), b, b + 2);
        return *this;
    }
    BlockBuilder& I32(int32_t v) {
        uint8_t b[4];
        EncodeI32(b, v);
        bytes_.insert(bytes_.end(), b, b + 4);
        return *this;
    }
    BlockBuilder& Bytes(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    BlockBuilder& Zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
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
    int type_;
    std::vector<uint8_t> bytes_;
};

}  // namespace yq::test
