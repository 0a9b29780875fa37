/*
 * Appends each write to a byte vector, widening size and count before multiplying so the product
 * cannot overflow int.
 */
#include "MemoryFile.h"

#include <cstddef>

namespace yqr {

int MemoryFile::Write(const void* data, int size, int count) {
    if (size <= 0 || count <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes,
                  bytes + static_cast<std::size_t>(size) * static_cast<std::size_t>(count));
    return count;
}

}  // namespace yqr
