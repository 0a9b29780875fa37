#include "file/KRepSectionReader.h"

#include <climits>

#include "model/LittleEndian.h"

namespace yq {

bool KRepSectionReader::Begin(int32_t offset) {
    remaining_ = 0;
    if (file_ == nullptr || offset < 0) return false;
    const int size = file_->Size();
    if (size < 0 || offset > size) return false;
    if (file_->Seek(offset, 0) != 1) return false;
    remaining_ = static_cast<int64_t>(size) - offset;
    return true;
}

bool KRepSectionReader::Fits(int64_t count, int minEntrySize) const {
    if (count < 0) return false;
    return count <= remaining_ / minEntrySize;
}

bool KRepSectionReader::Continue(int64_t size) {
    sinceCheck_ += size;
    if (sinceCheck_ < kStopCheckBytes) return true;
    sinceCheck_ = 0;
    return stop_ == nullptr || !*stop_ || !(*stop_)();
}

bool KRepSectionReader::ReadBytes(void* buffer, int64_t size) {
    if (size < 0 || size > remaining_ || size > INT_MAX || !Continue(size)) {
        Fail();
        return false;
    }
    if (size == 0) return true;
    if (file_->Read(buffer, static_cast<int>(size), 1) != 1) {
        Fail();
        return false;
    }
    remaining_ -= size;
    return true;
}

bool KRepSectionReader::Skip(int64_t size) {
    if (size < 0 || size > remaining_ || size > INT_MAX || !Continue(size)) {
        Fail();
        return false;
    }
    if (size == 0) return true;
    if (file_->Seek(static_cast<int>(size), 1) != 1) {
        Fail();
        return false;
    }
    remaining_ -= size;
    return true;
}

bool KRepSectionReader::ReadU8(uint8_t* value) {
    return ReadBytes(value, 1);
}

bool KRepSectionReader::ReadU16(uint16_t* value) {
    uint8_t raw[2];
    if (!ReadBytes(raw, 2)) return false;
    *value = DecodeU16(raw);
    return true;
}

bool KRepSectionReader::ReadI32(int32_t* value) {
    uint8_t raw[4];
    if (!ReadBytes(raw, 4)) return false;
    *value = DecodeI32(raw);
    return true;
}

}  // namespace yq
