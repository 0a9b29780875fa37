// Test bodies that must run in a process of their own: one whose limits or user differ from the
// test program's. POSIX only.
#pragma once

#if !defined(_WIN32)
#include <functional>

namespace yq::test {

// The exit status of a child whose `prepare` failed.
inline constexpr int kChildNotPrepared = 99;

// Forks; the child runs `prepare`, then `body` when it succeeded (else it exits with
// kChildNotPrepared). Returns the child's exit status (the body's result, 0..255), or -1 when
// the child could not run or did not exit normally.
int RunInChild(const std::function<bool()>& prepare, const std::function<int()>& body);

// RunInChild as an unprivileged user: a child of the superuser drops to "nobody" (65534) first,
// so that permissions bind it as they bind a player (test runners in containers and CI run as
// root, whom no permission stops); any other user runs `body` as it is.
int AsUnprivilegedUser(const std::function<int()>& body);

}  // namespace yq::test
#endif
