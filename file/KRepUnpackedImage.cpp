#include "file/KRepUnpackedImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/KLockGuard.h"

namespace yq {

namespace {

// A waiter looks at the size again after this long. A commit wakes it only when it completes a
// piece (a wake costs the filling thread a system call, about as much as inflating the 32 KiB a
// commit announces), the seal and the giving up always do, so that the end is seen at once.
// Where a timed wait lasts a scheduler tick (about 16 ms on Windows) the pieces' wakes keep the
// waiter within a piece of the fill.
constexpr int kArrivalPollMs = 1;

}  // namespace

unsigned char* KRepUnpackedImage::Space(int* capacity) {
    if (gaveUp_.load(std::memory_order_relaxed)) return nullptr;
    const int64_t size = size_.load(std::memory_order_relaxed);
    const int index = static_cast<int>(size / kPieceBytes);
    const int64_t used = size % kPieceBytes;
    if (index == pieceCount_) {
        // The pieces are full (or there are none yet).
        if (size + kPieceBytes > kMaxBytes || index >= kMaxPieces) {
            GiveUp();
            return nullptr;
        }
        std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPieceBytes]);
        if (piece == nullptr) {
            GiveUp();
            return nullptr;
        }
        pieces_[static_cast<size_t>(index)] = std::move(piece);
        ++pieceCount_;
    }
    const int left = kPieceBytes - static_cast<int>(used);
    if (*capacity > left) *capacity = left;
    return pieces_[static_cast<size_t>(index)].get() + used;
}

void KRepUnpackedImage::Clear() {
    size_.store(0, std::memory_order_relaxed);
    handed_ = 0;
    gaveUp_.store(false, std::memory_order_relaxed);
    sealed_.store(false, std::memory_order_relaxed);
}

void KRepUnpackedImage::Commit(int n) {
    if (gaveUp_.load(std::memory_order_relaxed) || n <= 0) return;
    const int64_t before = size_.fetch_add(n, std::memory_order_seq_cst);
    if (before / kPieceBytes != (before + n) / kPieceBytes) WakeWaiters();
}

void KRepUnpackedImage::GiveUp() {
    gaveUp_.store(true, std::memory_order_seq_cst);
    WakeWaiters();
}

void KRepUnpackedImage::Seal() {
    sealed_.store(true, std::memory_order_seq_cst);
    WakeWaiters();
}

void KRepUnpackedImage::WakeWaiters() {
    // A waiter counts itself before it looks at the size and the settled flags (all
    // sequentially consistent), so either it sees them changed or this sees it waiting.
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    platform::KLockGuard guard(waitLock_);
    arrived_.WakeAll();
}

int64_t KRepUnpackedImage::WaitForBytes(int64_t bytes) const {
    int64_t size = size_.load(std::memory_order_acquire);
    if (size >= bytes || Settled()) return size;
    platform::KLockGuard guard(waitLock_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        size = size_.load(std::memory_order_seq_cst);
        if (size >= bytes || sealed_.load(std::memory_order_seq_cst) ||
            gaveUp_.load(std::memory_order_seq_cst))
            break;
        arrived_.Wait(waitLock_, kArrivalPollMs);
    }
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return size;
}

void KRepUnpackedImage::CopyOut(int64_t at, int64_t n, unsigned char* out) const {
    int64_t done = 0;
    while (done < n) {
        const int64_t from = at + done;
        const int64_t inPiece = from % kPieceBytes;
        const int64_t take = std::min<int64_t>(n - done, kPieceBytes - inPiece);
        std::memcpy(out + done, pieces_[static_cast<size_t>(from / kPieceBytes)].get() + inPiece,
                    static_cast<size_t>(take));
        done += take;
    }
}

const unsigned char* KRepUnpackedImage::TakeUnhanded(int* size) {
    *size = 0;
    const int64_t committed = size_.load(std::memory_order_relaxed);
    if (handed_ == committed) return nullptr;
    const int64_t piece = handed_ / kPieceBytes;
    const int64_t pieceEnd = std::min<int64_t>(committed, (piece + 1) * kPieceBytes);
    const unsigned char* from = pieces_[static_cast<size_t>(piece)].get() + handed_ % kPieceBytes;
    *size = static_cast<int>(pieceEnd - handed_);
    handed_ = pieceEnd;
    return from;
}

}  // namespace yq
