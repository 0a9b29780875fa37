/*
 * Caps file sizes inside a forked child, so the test program's own limit stays.
 */
#include "tests/support/FileSizeLimit.h"

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>

#include "tests/support/ChildProcess.h"

namespace yq::test {

int WithFileSizeLimit(uint64_t limit, const std::function<int()>& body) {
    return RunInChild(
        [limit] {
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit both drop, so an unprivileged body cannot raise the cap.
            rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            return setrlimit(RLIMIT_FSIZE, &cap) == 0;
        },
        body);
}

}  // namespace yq::test
#endif
