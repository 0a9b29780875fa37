// A cursor over the bytes that remain in a file, for reading sections of an untrusted replay
// file. Every read reports whether it got all its bytes; a failed read consumes the cursor so
// that every later read fails too, and callers stop at the first failure.
//
// The file is read ahead in pieces of kBufferSize bytes (a section is mostly small fields, and
// one file read per field costs more than the field), so the file's own position is not the
// cursor's: read a file through one reader at a time and not beside it.
#pragma once

#include <cstdint>
#include <functional>

#include "file/IFile.h"

namespace yq {

class KRepSectionReader {
  public:
    // A non-null, non-empty `stopRequested` is asked after every kStopCheckBytes bytes read or
    // skipped; once it returns true the cursor fails like a short read.
    explicit KRepSectionReader(IFile* source, const std::function<bool()>* stopRequested = nullptr)
        : file_(source), stop_(stopRequested) {}

    static constexpr int64_t kStopCheckBytes = 65536;
    static constexpr int kBufferSize = 32768;
    // What remains of a read once the buffer is drained goes straight to the destination from
    // this size on (a command block, a minimap), saving the copy through the buffer.
    static constexpr int kDirectReadSize = 4096;

    // Seeks to `offset`. False, and nothing left to read, when the offset lies outside the file
    // or the seek fails.
    bool Begin(int32_t offset);

    // Bytes between the cursor and the end of the file.
    int64_t Remaining() const { return remaining_; }
    // File offset of the cursor: the next byte a read takes (the end of the file after a
    // failed read).
    int64_t Position() const { return end_ - remaining_; }
    // True when `count` entries of at least `minEntrySize` bytes each can lie in what remains.
    // A negative count never fits.
    bool Fits(int64_t count, int minEntrySize) const;

    // The heads of every entry come through these: when the value lies in the buffer and no
    // stop check is due, it is taken there without the general ReadBytes path.
    bool ReadU8(uint8_t* value) {
        if (!TakeBuffered(1)) return ReadBytes(value, 1);
        *value = buffer_[bufferAt_ - 1];
        return true;
    }
    bool ReadU16(uint16_t* value);
    bool ReadI32(int32_t* value);
    bool ReadBytes(void* buffer, int64_t size);
    bool Skip(int64_t size);

  private:
    void Fail() {
        remaining_ = 0;
        bufferAt_ = bufferEnd_ = 0;
    }
    int Buffered() const { return bufferEnd_ - bufferAt_; }
    // Moves the cursor over `size` buffered bytes, as ReadBytes would, when they are all in the
    // buffer and they bring no stop check; false (nothing moved) otherwise.
    bool TakeBuffered(int size) {
        if (Buffered() < size || sinceCheck_ + size >= kStopCheckBytes) return false;
        bufferAt_ += size;
        remaining_ -= size;
        sinceCheck_ += size;
        return true;
    }
    // Refills the emptied buffer with up to kBufferSize of the remaining bytes; false when the
    // file gave none.
    bool Refill();
    // Counts `size` bytes toward the next stop check; false when the stop check asks to stop.
    bool Continue(int64_t size);

    IFile* file_;
    const std::function<bool()>* stop_;
    // Bytes between the cursor and the end of the file, those in the buffer included.
    int64_t remaining_ = 0;
    int64_t end_ = 0;  // the file's size at Begin
    int64_t sinceCheck_ = 0;
    // buffer[bufferAt, bufferEnd) are the next bytes at the cursor; the file's position is at
    // bufferEnd.
    int bufferAt_ = 0;
    int bufferEnd_ = 0;
    uint8_t buffer_[kBufferSize];
};

}  // namespace yq
