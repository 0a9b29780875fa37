/*
 * Reads advance the position, while writes append at the end and leave it where it is. Seek
 * therefore affects reading only, and a later read can see bytes written since.
 */
#include "tests/support/MemoryFile.h"

#include <algorithm>
#include <cstring>

namespace yq::test {

int MemoryFile::Read(void* buffer, int size, int count) {
    const size_t wanted = static_cast<size_t>(size) * static_cast<size_t>(count);
    const size_t end = std::min(bytes.size(), readLimit);
    // Seek accepts a position past the end; such a read gets nothing, and the test keeps end -
    // position from wrapping around.
    const size_t n = position >= end ? 0 : std::min(wanted, end - position);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    reads.push_back({static_cast<int>(wanted), static_cast<int>(n)});
    // Counts whole items, as fread does: with size 4 and 10 bytes left, all 10 are copied and
    // passed over, but 2 is returned.
    return size <= 0 ? 0 : static_cast<int>(n / static_cast<size_t>(size));
}

int MemoryFile::Write(const void* data, int size, int count) {
    if (writesLeft == 0 || size <= 0 || count <= 0) return 0;
    if (writesLeft > 0) --writesLeft;
    const size_t n = static_cast<size_t>(size) * static_cast<size_t>(count);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    writes.push_back(static_cast<int>(n));
    return count;
}

int MemoryFile::Seek(int offset, int origin) {
    const long long base = origin == 0   ? 0
                           : origin == 1 ? static_cast<long long>(position)
                                         : static_cast<long long>(bytes.size());
    if (base + offset < 0) return 0;
    position = static_cast<size_t>(base + offset);
    return 1;
}

}  // namespace yq::test
