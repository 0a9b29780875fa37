// Readable listing of an unpacked replay file (header fields and every entry of the sections the
// header points at), so that a mismatch between two files shows as a line diff, not an offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yq::conformance {

std::string DumpUnpacked(const std::vector<uint8_t>& file);

}  // namespace yq::conformance
