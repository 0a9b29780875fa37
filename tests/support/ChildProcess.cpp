/*
 * Runs callbacks in a forked copy of the process, so a limit or user id changed there does not
 * reach the test program; only an exit status comes back.
 */
#include "tests/support/ChildProcess.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yq::test {

int RunInChild(const std::function<bool()>& prepare, const std::function<int()>& body) {
    const pid_t child = fork();
    // _exit ends the child without running inherited atexit handlers or flushing the parent's
    // buffered stdio output a second time.
    if (child == 0) _exit(prepare() ? body() : kChildNotPrepared);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int AsUnprivilegedUser(const std::function<int()>& body) {
    return RunInChild(
        [] {
            if (geteuid() != 0) return true;
            constexpr uid_t kNobody = 65534;
            // Groups first: once the user is dropped, they can no longer be changed.
            return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
                   geteuid() == kNobody;
        },
        body);
}

}  // namespace yq::test
#endif
