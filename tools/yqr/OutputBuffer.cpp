/*
 * Formatting and writing run side by side on two strings that are swapped, so a full buffer
 * changes hands without being copied. The thread that appends fills text_ without the lock, while
 * busy_ tells whose writing_ is. One condition variable carries both signals: work for the writer,
 * and an idle writer for HandOver and Flush.
 */
#include "OutputBuffer.h"

#include <cstdio>
#include <utility>

namespace yqr {

OutputBuffer::OutputBuffer() {
    // One line beyond the mark fits without a reallocation in most cases.
    text_.reserve(kHandOverAt + kHandOverAt / 4);
    writing_.reserve(kHandOverAt + kHandOverAt / 4);
    writer_ = std::thread([this] { WriteLoop(); });
}

OutputBuffer::~OutputBuffer() {
    Flush();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void OutputBuffer::HandOver() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !busy_; });
    std::swap(text_, writing_);
    text_.clear();
    busy_ = true;
    guard.unlock();
    changed_.notify_all();
}

void OutputBuffer::Flush() {
    if (!text_.empty()) HandOver();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !busy_; });
}

void OutputBuffer::WriteLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return busy_ || stopping_; });
        // Pending text is looked at before the stop, so whatever was handed over is written before
        // the thread ends.
        if (!busy_) return;
        // The text is the writer's alone until busy_ is cleared.
        guard.unlock();
        std::fwrite(writing_.data(), 1, writing_.size(), stdout);
        std::fflush(stdout);
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace yqr
