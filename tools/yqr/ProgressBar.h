// A progress bar on stderr for long work, drawn only when stderr is a terminal, so logs and
// pipes never see it. Redrawn at most a few times a second; cleared when the work is done.
#pragma once

#include <chrono>
#include <string>

namespace yqr {

class ProgressBar {
  public:
    ProgressBar(std::string label, long long total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(long long done);
    void SetTotal(long long total) { total_ = total; }
    // Clears the line; later updates draw nothing.
    void Finish();

    static bool StderrIsTerminal();

  private:
    void Draw(long long done);

    std::string label_;
    long long total_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace yqr
