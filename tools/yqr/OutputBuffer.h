// Standard output through one large buffer: the verbs that print a line per command or host
// call (gigabytes on a long match) append their text here, and it goes to standard output in
// pieces of about a megabyte. Everything a verb prints while one lives goes through it, so
// the lines keep their order; the rest is written when it is flushed or destroyed.
#pragma once

#include <string>

namespace yqr {

class OutputBuffer {
  public:
    OutputBuffer();
    ~OutputBuffer() { Flush(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // Where the text is appended.
    std::string& Text() { return text_; }
    // Ends the line; writes the buffer out once it holds kFlushAt bytes.
    void EndLine() {
        text_ += '\n';
        if (text_.size() >= kFlushAt) Flush();
    }
    // Writes what the buffer holds to standard output (write errors are not reported: a
    // printing verb's exit status says what it found in the file).
    void Flush();

  private:
    static constexpr size_t kFlushAt = size_t{1} << 20;

    std::string text_;
};

}  // namespace yqr
