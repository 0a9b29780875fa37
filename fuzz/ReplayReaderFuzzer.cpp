// Arbitrary bytes as an unpacked replay file, through the header checks and every section
// reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ReadEverySection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    yq::fuzz::ReadEverySection(bytes);
    return 0;
}
