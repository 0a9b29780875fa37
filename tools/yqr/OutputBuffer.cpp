#include "OutputBuffer.h"

#include <cstdio>

namespace yqr {

OutputBuffer::OutputBuffer() {
    // One line beyond the flush mark fits without a reallocation in most cases.
    text_.reserve(kFlushAt + kFlushAt / 4);
}

void OutputBuffer::Flush() {
    if (text_.empty()) return;
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
}

}  // namespace yqr
