// A cursor over bytes held in memory (a journal record's body). Every read says whether it got
// all its bytes; the first that does not consumes the cursor, so every later read fails too and
// a caller may check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yq {

class KRepByteCursor {
  public:
    KRepByteCursor(const uint8_t* bytes, size_t size) : at_(bytes), left_(bytes ? size : 0) {}

    bool ReadU8(uint8_t* value);
    bool ReadU16(uint16_t* value);
    bool ReadU32(uint32_t* value);
    bool ReadI32(int32_t* value);
    // Points `*bytes` at the next `size` bytes and moves past them.
    bool Take(size_t size, const uint8_t** bytes);
    bool Skip(size_t size);

    size_t Remaining() const { return left_; }
    bool Failed() const { return failed_; }
    // True when nothing failed and every byte was read.
    bool Done() const { return !failed_ && left_ == 0; }

  private:
    bool Fail() {
        failed_ = true;
        left_ = 0;
        return false;
    }

    const uint8_t* at_;
    size_t left_;
    bool failed_ = false;
};

}  // namespace yq
