// A full disk, played by the operating system: `body` runs in a child process whose files
// cannot grow past a limit, so a write beyond it fails (EFBIG) instead of filling the machine.
// POSIX only; Windows has no per-process file-size limit.
#pragma once

#if !defined(_WIN32)
#include <cstdint>
#include <functional>

namespace yq::test {

// Forks, caps the child's file sizes at `limit` bytes (SIGXFSZ ignored, so the write fails
// instead of killing it) and runs `body` there. Returns the child's exit status (the body's
// result, 0..255), or -1 when the child could not run or did not exit normally.
int WithFileSizeLimit(uint64_t limit, const std::function<int()>& body);

}  // namespace yq::test
#endif
