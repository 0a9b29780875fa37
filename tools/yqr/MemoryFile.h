// An IFile that appends what is written to bytes in memory, for a packer that deflates pieces
// of a stream on several threads and writes them out in order (ParallelPacker).
#pragma once

#include <cstdint>
#include <vector>

#include "file/IFile.h"

namespace yqr {

class MemoryFile final : public yq::IFile {
  public:
    // Write appends size * count bytes and returns count; everything else reads nothing.
    int Close() override { return 1; }
    int Read(void*, int, int) override { return 0; }
    int Write(const void* data, int size, int count) override;
    int Seek(int, int) override { return 0; }
    int Tell() override { return static_cast<int>(bytes_.size()); }
    int Size() override { return static_cast<int>(bytes_.size()); }
    int Flush() override { return 1; }
    int IsEof() override { return 1; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace yqr
