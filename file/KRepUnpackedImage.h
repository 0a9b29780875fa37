// The unpacked replay file as it inflates, held in memory, so that a playback's load reads its
// header, tables and banks from these bytes instead of reading back the file they are being
// written to (KRepWriteBehind writes the same pieces to the file, borrowed, once the inflate has
// ended).
//
// The bytes lie in pieces of kPieceBytes, filled one after the other (Space, Commit); the image
// holds at most kMaxBytes. When it would pass that, or a piece cannot be allocated, it gives up
// (Whole() is false from then on): it keeps the pieces it has, which a writer may still borrow,
// but it no longer stands for the file, and it takes no more bytes.
//
// The reading side is KRepImageFollower, an IFile over the committed bytes. Reads do not change
// the pieces, so the bytes may be read on one thread while a writer's helper reads the pieces
// handed to it.
//
// Threads. One thread fills the image (Space, Commit, GiveUp, Seal); any thread may read the
// committed bytes meanwhile with CopyOut after WaitForBytes or Bytes: a piece never moves once
// allocated, and a commit publishes the bytes before it (release) to a reader that sees the new
// size (acquire).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepUnpackedImage final {
  public:
    static constexpr int kPieceBytes = 1024 * 1024;
    // Larger files are read back from the file: the image is a shortcut for the files a
    // playback loads most often (a match of a few minutes: the benchmarks' realistic session
    // fills 16 MiB in about 3,300 ticks), not a second copy of a long one.
    // Clear keeps the pieces for the next image, so that the next load inflates into pages it
    // has touched before instead of faulting in fresh ones.
    static constexpr int kMaxPieces = 16;
    static constexpr int64_t kMaxBytes = kMaxPieces * int64_t{kPieceBytes};

    KRepUnpackedImage() = default;
    ~KRepUnpackedImage() = default;
    KRepUnpackedImage(const KRepUnpackedImage&) = delete;
    KRepUnpackedImage& operator=(const KRepUnpackedImage&) = delete;

    // Room for up to *capacity bytes (1 or more) at the end of the image; *capacity is lowered
    // to what is left in the current piece. Null once the image has given up, or when it gives
    // up here (no room left under kMaxBytes, or no memory for the next piece).
    unsigned char* Space(int* capacity);
    // The first n bytes of the last Space now belong to the file (0 <= n <= its capacity).
    void Commit(int n);
    // Stops taking bytes: Whole() is false from now on. The pieces stay until Clear.
    void GiveUp();
    // No more bytes come (the unpack has ended, however): wakes every WaitForBytes.
    void Seal();
    // Empties the image for the next file (whole again, not sealed), keeping its pieces. No
    // writer may still borrow them and no other thread may still read them.
    void Clear();
    // True while every byte committed so far is held (the image has not given up).
    bool Whole() const { return !gaveUp_.load(std::memory_order_acquire); }
    // True once sealed or given up: the committed bytes are all the image will hold.
    bool Settled() const {
        return sealed_.load(std::memory_order_acquire) || gaveUp_.load(std::memory_order_acquire);
    }
    int64_t Bytes() const { return size_.load(std::memory_order_acquire); }

    // From any thread: blocks until at least `bytes` bytes are committed or the image is
    // settled, and returns the committed bytes then. While it waits for commits it looks every
    // millisecond and at each completed piece; the end of the fill wakes it at once.
    int64_t WaitForBytes(int64_t bytes) const;
    // Copies the committed bytes [at, at + n) to `out` (the caller has seen them committed).
    void CopyOut(int64_t at, int64_t n, unsigned char* out) const;

    // The committed bytes not yet handed out by TakeUnhanded, which lie in one piece: the bytes
    // since the last call, up to the end of the current piece. Null (and *size 0) when none.
    const unsigned char* TakeUnhanded(int* size);
    // Committed bytes TakeUnhanded has not handed out yet.
    int64_t Unhanded() const { return Bytes() - handed_; }

  private:
    // Wakes the waiters of WaitForBytes, when there are any.
    void WakeWaiters();

    // Pieces 0 .. size_ / kPieceBytes hold the bytes; those after them up to pieceCount_ are
    // kept empty, the rest are null. A fixed array: a reader never sees a piece pointer move.
    std::array<std::unique_ptr<unsigned char[]>, kMaxPieces> pieces_;
    int pieceCount_ = 0;
    std::atomic<int64_t> size_{0};  // committed bytes
    int64_t handed_ = 0;            // bytes handed out by TakeUnhanded
    std::atomic<bool> gaveUp_{false};
    std::atomic<bool> sealed_{false};
    // WaitForBytes sleeps on `arrived_` under `waitLock_`, woken by the seal, the giving up and
    // each completed piece (`waiters_` lets them skip the wake when nobody waits), and looks
    // every millisecond meanwhile.
    mutable std::atomic<int> waiters_{0};
    mutable platform::KCriticalSection waitLock_;
    mutable platform::KCondVar arrived_;
};

}  // namespace yq
