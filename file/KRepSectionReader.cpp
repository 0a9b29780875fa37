/*
 * Reads sections through one buffer while counting the bytes left in the file. Begin places the
 * cursor; small reads take from the buffer, and ReadBytes refills it or, for large pieces, reads
 * past it. A failed read or skip zeroes the count, so later non-empty reads fail until Begin
 * succeeds again.
 */
#include "file/KRepSectionReader.h"

#include <climits>
#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

bool KRepSectionReader::Begin(int32_t offset) {
    // Empties the cursor first, so every early return below leaves nothing to read.
    Fail();
    end_ = offset;
    if (file_ == nullptr || offset < 0) return false;
    const int size = file_->Size();
    if (size < 0 || offset > size) return false;
    if (file_->Seek(offset, 0) != 1) return false;
    remaining_ = static_cast<int64_t>(size) - offset;
    end_ = size;
    return true;
}

bool KRepSectionReader::Fits(int64_t count, int minEntrySize) const {
    if (count < 0) return false;
    // Dividing avoids an overflow in count * minEntrySize; with 10 bytes left and entries of 4, 10
    // / 4 = 2, so a count of 3 is refused.
    return count <= remaining_ / minEntrySize;
}

bool KRepSectionReader::Continue(int64_t size) {
    sinceCheck_ += size;
    if (sinceCheck_ < kStopCheckBytes) return true;
    // The excess is dropped: one 200,000-byte read brings one check, not three.
    sinceCheck_ = 0;
    return stop_ == nullptr || !*stop_ || !(*stop_)();
}

bool KRepSectionReader::Refill() {
    bufferAt_ = 0;
    bufferEnd_ = 0;
    const int64_t want = remaining_ < kBufferSize ? remaining_ : kBufferSize;
    if (want <= 0) return false;
    const int got = file_->Read(buffer_, 1, static_cast<int>(want));
    if (got <= 0) return false;
    bufferEnd_ = got;
    return true;
}

bool KRepSectionReader::ReadBytes(void* destination, int64_t size) {
    if (size < 0 || size > remaining_ || size > INT_MAX || !Continue(size)) {
        Fail();
        return false;
    }
    if (size == 0) return true;
    auto* out = static_cast<uint8_t*>(destination);
    int64_t left = size;
    while (left > 0) {
        if (Buffered() == 0) {
            // A large piece goes straight to its destination rather than through the buffer.
            if (left >= kDirectReadSize) {
                // One item of `left` bytes, so all or nothing, while Refill accepts a short count.
                // A 5,000-byte read with 100 buffered copies those, then gets 4,900 here.
                if (file_->Read(out, static_cast<int>(left), 1) != 1) {
                    Fail();
                    return false;
                }
                remaining_ -= left;
                return true;
            }
            if (!Refill()) {
                Fail();
                return false;
            }
        }
        const int64_t take = left < Buffered() ? left : Buffered();
        std::memcpy(out, buffer_ + bufferAt_, static_cast<size_t>(take));
        bufferAt_ += static_cast<int>(take);
        out += take;
        left -= take;
        remaining_ -= take;
    }
    return true;
}

bool KRepSectionReader::Skip(int64_t size) {
    if (size < 0 || size > remaining_ || size > INT_MAX || !Continue(size)) {
        Fail();
        return false;
    }
    if (size == 0) return true;
    if (size <= Buffered()) {
        bufferAt_ += static_cast<int>(size);
        remaining_ -= size;
        return true;
    }
    // Past the buffer: the file's position is at its end.
    const int64_t beyond = size - Buffered();
    // Skipping 500 bytes with 200 buffered drops the 200 and seeks 300 on.
    bufferAt_ = bufferEnd_ = 0;
    if (file_->Seek(static_cast<int>(beyond), 1) != 1) {
        Fail();
        return false;
    }
    remaining_ -= size;
    return true;
}

bool KRepSectionReader::ReadU16(uint16_t* value) {
    // TakeBuffered has already moved bufferAt_ past the value, hence the - 2 below.
    if (TakeBuffered(2)) {
        *value = DecodeU16(buffer_ + bufferAt_ - 2);
        return true;
    }
    uint8_t raw[2];
    if (!ReadBytes(raw, 2)) return false;
    *value = DecodeU16(raw);
    return true;
}

bool KRepSectionReader::ReadI32(int32_t* value) {
    if (TakeBuffered(4)) {
        *value = DecodeI32(buffer_ + bufferAt_ - 4);
        return true;
    }
    // The value straddles the buffer's end or a stop check is due; on failure *value stays
    // untouched.
    uint8_t raw[4];
    if (!ReadBytes(raw, 4)) return false;
    *value = DecodeI32(raw);
    return true;
}

}  // namespace yq
