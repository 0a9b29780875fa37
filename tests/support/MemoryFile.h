// An IFile over bytes in memory, for tests of the stream loops: reads from its position, appends
// what is written, seeks within what it holds, and logs the size of every read and write. Reads
// stop at `readLimit` bytes of the content and writes fail once `writesLeft` reaches 0, as a file
// cut short and a full disk would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "file/IFile.h"

namespace yq::test {

class MemoryFile final : public IFile {
  public:
    explicit MemoryFile(std::vector<uint8_t> content = {}) : bytes(std::move(content)) {}

    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override;
    int Write(const void* data, int size, int count) override;
    // Origins 0, 1 and 2; 0 (nothing moved) for a position before the start.
    int Seek(int offset, int origin) override;
    int Tell() override { return static_cast<int>(position); }
    int Size() override { return static_cast<int>(bytes.size()); }
    int Flush() override { return 1; }
    int IsEof() override { return position >= bytes.size() ? 1 : 0; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t readLimit = static_cast<size_t>(-1);
    int writesLeft = -1;                     // negative: no limit
    std::vector<std::pair<int, int>> reads;  // (asked, got) bytes
    std::vector<int> writes;                 // bytes of each write that succeeded
};

}  // namespace yq::test
