// Plain little-endian bytes, built field by field:
//   ByteBuilder().I32(2).U16(1).Fill(9, 1).Get()  ->  15 bytes.
#pragma once

#include "tests/support/ByteWriter.h"

namespace yq::test {

class ByteBuilder : public ByteWriter<ByteBuilder> {};

}  // namespace yq::test
