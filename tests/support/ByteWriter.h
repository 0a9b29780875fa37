// The one little-endian byte assembler of the tests, the fuzz seed writer and the benchmarks.
// It is written with shifts only and shares no code with the module, so the independent models
// can build their expected bytes with it too. ByteBuilder and CommandBuilder are its two faces;
// every appending call returns the face it was called on, so chains keep their type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace yq::test {

template <class Self>
class ByteWriter {
  public:
    Self& U8(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
        return self();
    }
    Self& U16(unsigned v) {
        U8(v);
        return U8(v >> 8);
    }
    // Any value that fits 32 bits, signed or not; higher bits are dropped.
    Self& I32(int64_t v) {
        const auto bits = static_cast<uint32_t>(v);
        U16(bits & 0xFFFF);
        return U16(bits >> 16);
    }
    // A 24-bit packed value as the file stores point and XY coordinates: bits 16-23 first, then
    // bits 0-15 as a word.
    Self& Packed24(int32_t v) {
        const auto bits = static_cast<uint32_t>(v);
        U8(bits >> 16);
        return U16(bits & 0xFFFF);
    }
    // A packed XY pair: x, then y, 3 bytes each.
    Self& XY(int32_t x, int32_t y) {
        Packed24(x);
        return Packed24(y);
    }
    Self& Raw(const std::vector<uint8_t>& more) { return Raw(more.data(), more.size()); }
    Self& Raw(const void* data, size_t n) {
        // Grown, then copied into: g++ 12 at -O3 reports a range insert into an empty vector
        // as an overflow.
        const size_t at = bytes_.size();
        bytes_.resize(at + n);
        if (n > 0) std::memcpy(bytes_.data() + at, data, n);
        return self();
    }
    Self& Zeros(size_t n) { return Fill(n, 0); }
    Self& Fill(size_t n, uint8_t v) {
        bytes_.insert(bytes_.end(), n, v);
        return self();
    }
    // n bytes seed, seed + 7, seed + 14, ... (mod 256): bytes that differ from their neighbours,
    // so a read at the wrong offset shows.
    Self& Pattern(size_t n, unsigned seed) {
        for (size_t i = 0; i < n; ++i)
            bytes_.push_back(static_cast<uint8_t>(seed + i * 7));
        return self();
    }
    // Cuts the bytes to the first `n` (a block shorter than its layout).
    Self& Cut(size_t n) {
        bytes_.resize(n);
        return self();
    }

    // Overwrite bytes already written.
    void PutU8At(size_t at, unsigned v) { bytes_[at] = static_cast<uint8_t>(v & 0xFF); }
    void PutRawAt(size_t at, const void* data, size_t n) {
        const auto* from = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            bytes_[at + i] = from[i];
    }
    void PutU16At(size_t at, unsigned v) {
        bytes_[at] = static_cast<uint8_t>(v & 0xFF);
        bytes_[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    void PutI32At(size_t at, int64_t v) {
        const auto bits = static_cast<uint32_t>(v);
        PutU16At(at, bits & 0xFFFF);
        PutU16At(at + 2, bits >> 16);
    }

    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Get() const { return bytes_; }
    // The bytes with a u16 size word in front that counts itself too: a command block.
    std::vector<uint8_t> Block() const {
        std::vector<uint8_t> block(bytes_.size() + 2);
        const size_t size = block.size();
        block[0] = static_cast<uint8_t>(size & 0xFF);
        block[1] = static_cast<uint8_t>((size >> 8) & 0xFF);
        for (size_t i = 0; i < bytes_.size(); ++i)
            block[i + 2] = bytes_[i];
        return block;
    }

  protected:
    ByteWriter() = default;

  private:
    Self& self() { return static_cast<Self&>(*this); }

    std::vector<uint8_t> bytes_;
};

}  // namespace yq::test
