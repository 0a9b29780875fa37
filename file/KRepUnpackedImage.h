// The unpacked replay file as it inflates, held in memory, so that a playback's load reads its
// header, tables and banks from these bytes instead of reading back the file they are being
// written to (KRepWriteBehind writes the same pieces to the file, borrowed, behind the inflate).
//
// The bytes lie in pieces of kPieceBytes, filled one after the other (Space, Commit); the image
// holds at most kMaxBytes. When it would pass that, or a piece cannot be allocated, it gives up
// (Whole() is false from then on): it keeps the pieces it has, which a writer may still borrow,
// but it no longer stands for the file, and it takes no more bytes.
//
// The reading side is an IFile over the committed bytes, answering as KRepFile answers on the
// same bytes (fread/fseek semantics: a short read stops at the end and sets the end flag, a seek
// beyond the end is allowed). Writing through it fails. Reads do not change the pieces, so the
// bytes may be read on one thread while a writer's helper reads the pieces handed to it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/IFile.h"

namespace yq {

class KRepUnpackedImage final : public IFile {
  public:
    static constexpr int kPieceBytes = 1024 * 1024;
    // Larger files are read back from the file: the image is a shortcut for the files a
    // playback loads most often (a match of a few minutes: the benchmarks' realistic session
    // fills 16 MiB in about 3,300 ticks), not a second copy of a long one.
    // Clear keeps the pieces for the next image, so that the next load inflates into pages it
    // has touched before instead of faulting in fresh ones.
    static constexpr int64_t kMaxBytes = 16 * int64_t{kPieceBytes};

    KRepUnpackedImage() = default;
    ~KRepUnpackedImage() override = default;
    KRepUnpackedImage(const KRepUnpackedImage&) = delete;
    KRepUnpackedImage& operator=(const KRepUnpackedImage&) = delete;

    // Room for up to *capacity bytes (1 or more) at the end of the image; *capacity is lowered
    // to what is left in the current piece. Null once the image has given up, or when it gives
    // up here (no room left under kMaxBytes, or no memory for the next piece).
    unsigned char* Space(int* capacity);
    // The first n bytes of the last Space now belong to the file (0 <= n <= its capacity).
    void Commit(int n);
    // Stops taking bytes: Whole() is false from now on. The pieces stay until Clear.
    void GiveUp() { gaveUp_ = true; }
    // Empties the image for the next file (whole again), keeping its pieces. No writer may
    // still borrow them.
    void Clear();
    // True while every byte committed so far is held (the image has not given up).
    bool Whole() const { return !gaveUp_; }
    int64_t Bytes() const { return size_; }

    // The committed bytes not yet handed out by TakeUnhanded, which lie in one piece: the bytes
    // since the last call, up to the end of the current piece. Null (and *size 0) when none.
    const unsigned char* TakeUnhanded(int* size);
    // Committed bytes TakeUnhanded has not handed out yet.
    int64_t Unhanded() const { return size_ - handed_; }

    // IFile: reading the committed bytes.
    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override;
    int Write(const void*, int, int) override { return 0; }
    int Seek(int offset, int origin) override;
    int Tell() override { return static_cast<int>(position_); }
    int Size() override { return static_cast<int>(size_); }
    int Flush() override { return 1; }
    int IsEof() override { return eof_ ? 1 : 0; }
    int Error() override { return 0; }
    int PutByte(int) override { return 0; }
    int GetByte() override;

  private:
    // Pieces 0 .. size_ / kPieceBytes hold the bytes; any after them are kept empty.
    std::vector<std::unique_ptr<unsigned char[]>> pieces_;
    int64_t size_ = 0;      // committed bytes
    int64_t handed_ = 0;    // bytes handed out by TakeUnhanded
    int64_t position_ = 0;  // the read position
    bool eof_ = false;
    bool gaveUp_ = false;
};

}  // namespace yq
