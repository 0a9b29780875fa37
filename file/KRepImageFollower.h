// Reads an unpacked image (KRepUnpackedImage) as a file, also on another thread while the image
// is still being filled, so that a section can be decoded as its bytes inflate: a read waits
// until the bytes it asks for are committed, or until the image is settled and no more will
// come. On a settled image it answers as KRepFile answers on the same bytes (fread/fseek
// semantics: a short read stops at the end and sets the end flag, a seek beyond the end is
// allowed).
//
// Until the image is settled, Size() answers KRepUnpackedImage::kMaxBytes, the most the image
// can ever hold: the section readers bound their counts by it, and a read they then attempt
// past the bytes that come fails as a short read. So a reader that read all it asked for saw
// the very bytes, and met the very bounds, that it meets on the settled image; a reader whose
// read failed may have failed only for want of the final size, and its result is not that of
// the settled image. Writing through it fails.
#pragma once

#include <cstdint>

#include "file/IFile.h"

namespace yq {

class KRepUnpackedImage;

class KRepImageFollower final : public IFile {
  public:
    explicit KRepImageFollower(const KRepUnpackedImage* image) : image_(image) {}
    ~KRepImageFollower() override = default;
    KRepImageFollower(const KRepImageFollower&) = delete;
    KRepImageFollower& operator=(const KRepImageFollower&) = delete;

    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override;
    int Write(const void*, int, int) override { return 0; }
    int Seek(int offset, int origin) override;
    int Tell() override { return static_cast<int>(position_); }
    int Size() override;
    int Flush() override { return 1; }
    int IsEof() override { return eof_ ? 1 : 0; }
    int Error() override { return 0; }
    int PutByte(int) override { return 0; }
    int GetByte() override;

  private:
    const KRepUnpackedImage* image_;
    int64_t position_ = 0;
    bool eof_ = false;
};

}  // namespace yq
