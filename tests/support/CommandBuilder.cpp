/*
 * Copies the size-prefixed bytes into a malloc block and hands its pointer, null if the allocation
 * failed, to a KRepCommand.
 */
#include "tests/support/CommandBuilder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace yq::test {

KRepCommand CommandBuilder::Build() const {
    const std::vector<uint8_t> bytes = Block();
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (block != nullptr) std::memcpy(block, bytes.data(), bytes.size());
    return KRepCommand(type_, block);
}

}  // namespace yq::test
