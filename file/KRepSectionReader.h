// A cursor over the bytes that remain in a file, for reading sections of an untrusted replay
// file. Every read reports whether it got all its bytes; a failed read consumes the cursor so
// that every later read fails too, and callers stop at the first failure.
#pragma once

#include <cstdint>

#include "file/IFile.h"

namespace yq {

class KRepSectionReader {
  public:
    explicit KRepSectionReader(IFile* source) : file(source) {}

    // Seeks to `offset`. False, and nothing left to read, when the offset lies outside the file
    // or the seek fails.
    bool Begin(int32_t offset);

    // Bytes between the cursor and the end of the file.
    int64_t Remaining() const { return remaining; }
    // File offset of the cursor: the next byte a read takes. After a failed read it is where
    // that read began.
    int64_t Position() const { return position_; }
    // True when `count` entries of at least `minEntrySize` bytes each can lie in what remains.
    // A negative count never fits.
    bool Fits(int64_t count, int minEntrySize) const;

    bool ReadU8(uint8_t* value);
    bool ReadU16(uint16_t* value);
    bool ReadI32(int32_t* value);
    bool ReadBytes(void* buffer, int64_t size);
    bool Skip(int64_t size);

  private:
    void Fail() { remaining = 0; }

    IFile* file;
    int64_t remaining = 0;
    int64_t position_ = 0;
};

}  // namespace yq
