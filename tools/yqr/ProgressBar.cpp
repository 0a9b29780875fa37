/*
 * Draws a one-line text bar on stderr by writing over the same line after a carriage return.
 * Update limits the redraw rate and passes on to Draw; Finish, which the destructor also calls,
 * blanks the line. Both do nothing unless active_ is set, and Finish clears it for good.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace yqr {

namespace {

constexpr int kWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

bool ProgressBar::StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(std::string label, long long total)
    : label_(std::move(label)), total_(total), active_(StderrIsTerminal()) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(long long done) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first update draws at once; later ones within 100 ms of the last drawing are dropped.
    if (drawn_ && now - last_ < kRedrawEvery) return;
    last_ = now;
    Draw(done);
}

void ProgressBar::Draw(long long done) {
    const long long total = total_ > 0 ? total_ : 1;
    if (done < 0) done = 0;
    if (done > total) done = total;
    // 50 of 200 gives 50 * 30 / 200 = 7 marks, 23 dots and 25%.
    const int filled = static_cast<int>(done * kWidth / total);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(),
                 static_cast<int>(done * 100 / total));
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    // Besides label and bar the line holds 8 characters: two spaces, two brackets and four for the
    // percentage.
    if (active_ && drawn_) {
        // Blank the line the bar used and return to its start.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kWidth + 8, "");
        std::fflush(stderr);
    }
    active_ = false;
}

}  // namespace yqr
