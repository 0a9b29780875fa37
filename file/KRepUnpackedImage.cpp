#include "file/KRepUnpackedImage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace yq {

unsigned char* KRepUnpackedImage::Space(int* capacity) {
    if (gaveUp_) return nullptr;
    const size_t index = static_cast<size_t>(size_ / kPieceBytes);
    const int64_t used = size_ % kPieceBytes;
    if (index == pieces_.size()) {
        // The pieces are full (or there are none yet).
        if (size_ + kPieceBytes > kMaxBytes) {
            gaveUp_ = true;
            return nullptr;
        }
        std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPieceBytes]);
        if (piece == nullptr) {
            gaveUp_ = true;
            return nullptr;
        }
        pieces_.push_back(std::move(piece));
    }
    const int left = kPieceBytes - static_cast<int>(used);
    if (*capacity > left) *capacity = left;
    return pieces_[index].get() + used;
}

void KRepUnpackedImage::Clear() {
    size_ = handed_ = position_ = 0;
    eof_ = gaveUp_ = false;
}

void KRepUnpackedImage::Commit(int n) {
    if (gaveUp_ || n <= 0) return;
    size_ += n;
}

const unsigned char* KRepUnpackedImage::TakeUnhanded(int* size) {
    *size = 0;
    if (handed_ == size_) return nullptr;
    const int64_t piece = handed_ / kPieceBytes;
    const int64_t pieceEnd = std::min<int64_t>(size_, (piece + 1) * kPieceBytes);
    const unsigned char* from = pieces_[static_cast<size_t>(piece)].get() + handed_ % kPieceBytes;
    *size = static_cast<int>(pieceEnd - handed_);
    handed_ = pieceEnd;
    return from;
}

int KRepUnpackedImage::Read(void* buffer, int size, int count) {
    if (buffer == nullptr || size <= 0 || count <= 0) return 0;
    const int64_t wanted = int64_t{size} * count;
    const int64_t available = position_ < size_ ? size_ - position_ : 0;
    const int64_t n = std::min(wanted, available);
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        const int64_t at = position_ + done;
        const int64_t inPiece = at % kPieceBytes;
        const int64_t take = std::min<int64_t>(n - done, kPieceBytes - inPiece);
        std::memcpy(out + done, pieces_[static_cast<size_t>(at / kPieceBytes)].get() + inPiece,
                    static_cast<size_t>(take));
        done += take;
    }
    position_ += n;
    if (n < wanted) eof_ = true;
    return static_cast<int>(n / size);
}

int KRepUnpackedImage::Seek(int offset, int origin) {
    int64_t base = 0;
    if (origin == 1)
        base = position_;
    else if (origin == 2)
        base = size_;
    else if (origin != 0)
        return 0;
    const int64_t target = base + offset;
    if (target < 0 || target > INT_MAX) return 0;
    position_ = target;
    eof_ = false;
    return 1;
}

int KRepUnpackedImage::GetByte() {
    unsigned char byte = 0;
    if (Read(&byte, 1, 1) != 1) return -1;
    return byte;
}

}  // namespace yq
