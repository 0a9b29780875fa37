/*
 * Reads and seeks share one 64-bit position; a read first waits on the image until its last wanted
 * byte is committed or can no longer come.
 */
#include "file/KRepImageFollower.h"

#include <algorithm>
#include <climits>

#include "file/KRepUnpackedImage.h"

namespace yq {

// As with fread, a partial item is consumed but not counted: with 10 bytes left, three 4-byte
// items return 2 and leave the position at the end.
int KRepImageFollower::Read(void* buffer, int size, int count) {
    if (buffer == nullptr || size <= 0 || count <= 0) return 0;
    const int64_t wanted = int64_t{size} * count;
    const int64_t committed = image_->WaitForBytes(position_ + wanted);
    const int64_t available = position_ < committed ? committed - position_ : 0;
    const int64_t n = std::min(wanted, available);
    image_->CopyOut(position_, n, static_cast<unsigned char*>(buffer));
    position_ += n;
    if (n < wanted) eof_ = true;
    return static_cast<int>(n / size);
}

int KRepImageFollower::Size() {
    if (!image_->Settled()) return static_cast<int>(KRepUnpackedImage::kMaxBytes);
    return static_cast<int>(image_->Bytes());
}

int KRepImageFollower::Seek(int offset, int origin) {
    int64_t base = 0;
    if (origin == 1)
        base = position_;
    else if (origin == 2)
        base = Size();
    else if (origin != 0)
        return 0;
    // A target that Tell could not return as an int is refused, with position and end flag
    // unchanged.
    const int64_t target = base + offset;
    if (target < 0 || target > INT_MAX) return 0;
    position_ = target;
    eof_ = false;
    return 1;
}

int KRepImageFollower::GetByte() {
    unsigned char byte = 0;
    if (Read(&byte, 1, 1) != 1) return -1;
    return byte;
}

}  // namespace yq
