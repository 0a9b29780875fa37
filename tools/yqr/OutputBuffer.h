// Standard output through large buffers: the verbs that print a line per command or host call
// (gigabytes on a long match) append their text here. Each full buffer (about a megabyte) is
// handed to a thread of the buffer's own that writes it out while the next one fills, so the
// formatting does not wait for the file system. Everything a verb prints on standard output
// while one lives goes through it, so the lines keep their order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace yqr {

class OutputBuffer {
  public:
    OutputBuffer();
    // Writes what is left and waits for the writer.
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // Where the text is appended (by the thread that made the buffer).
    std::string& Text() { return text_; }
    // Ends the line; hands the buffer to the writer once it holds kHandOverAt bytes.
    void EndLine() {
        text_ += '\n';
        if (text_.size() >= kHandOverAt) HandOver();
    }
    // Returns once everything appended so far is written to standard output. Write errors are
    // not reported: a printing verb's exit status says what it found in the file.
    void Flush();

  private:
    static constexpr size_t kHandOverAt = size_t{1} << 20;

    // Waits until the writer is idle, then gives it the text and takes its empty buffer.
    void HandOver();
    void WriteLoop();

    std::string text_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string writing_;  // the writer's, while busy_
    bool busy_ = false;    // writing_ holds text the writer has not written yet
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace yqr
