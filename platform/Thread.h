// Worker threads, as the module uses them: started without an argument, polled for "still
// running" through an exit code, waited for without a time limit, then closed.
#pragma once

#include <cstdint>

namespace yq::platform {

// The exit code a thread reports while it is still running (STILL_ACTIVE on Windows).
inline constexpr uint32_t kThreadStillActive = 259;

using ThreadEntry = uint32_t (*)();

struct ThreadHandle;

// Starts `entry` on a new thread with default attributes. Returns null when the thread could
// not be created; `threadId` (optional) receives the thread's id.
ThreadHandle* StartThread(ThreadEntry entry, uint32_t* threadId);

// Reads the thread's exit code: kThreadStillActive while it runs, else what `entry` returned.
// False when the handle is null.
bool GetThreadExitCode(ThreadHandle* thread, uint32_t* code);

// Waits until the thread has ended. Null does nothing.
void WaitForThread(ThreadHandle* thread);

// Releases the handle; the thread itself is not affected. Null does nothing.
void CloseThread(ThreadHandle* thread);

// A helper thread: started by one of the module's own threads to share a piece of its work,
// with `context` handed to `entry`. It is always waited for (WaitForThread) before its handle is
// closed. The started hook below is not called for it: the hook stands for the threads the
// host's thread starts (the writer, the loader), and a helper's starter is one of those.
// Null when the thread could not be created (also while StartThread is made to fail).
using HelperEntry = void (*)(void* context);
ThreadHandle* StartHelperThread(HelperEntry entry, void* context);

// Priority of the module's background threads. A thread that StartThread or StartHelperThread
// started may run below normal while its work can wait, so that the host's threads are not put
// aside for it; when the work is behind, the thread itself or any other thread (the one that
// sees it fall behind) brings it back to normal.
//
// Linux: below normal is a nice value kBelowNormalNice above the thread's own, taken only when
// the process may lower the value again (privileged, or RLIMIT_NICE allows the thread's value):
// a thread that could never come back to normal might starve behind a busy host. Threads
// started by a thread below normal inherit its nice value. Windows: THREAD_PRIORITY_BELOW_NORMAL
// and THREAD_PRIORITY_NORMAL.
inline constexpr int kBelowNormalNice = 10;

// Short time slices, for a thread of the module's (started by StartThread or StartHelperThread)
// while it works in pieces of a few hundred microseconds and yields between them
// (YieldToWaitingThreads). Linux 6.12 and later let a thread choose its slice (the default is
// about 3 ms): a thread with a short one is let back onto its processor soon after each yield,
// so it keeps its share of a processor it shares with a busy thread, where with the default one
// each yield would cost it a whole turn. A short slice is not enforced between scheduler ticks,
// and it makes the thread's turns come first, also before a thread that wakes: a thread that
// runs longer pieces (a whole bank, a blocking write) must have the default slice back first.
inline constexpr int kShortSliceUs = 100;

// The calling thread's slices short (`shortSlices`) or the system's default; its nice value
// stays. True when they now are as asked (no system call when they already were); false for a
// thread the module did not start, or where the system has no such slices or refuses.
bool SetCurrentThreadShortSlices(bool shortSlices);

// The calling thread below normal (`below`) or at normal priority. True when it now runs at the
// priority asked for; false (nothing changed) for a thread the module did not start, or when the
// system refuses. Asking for normal always sets it, whatever the thread was.
bool SetCurrentThreadBelowNormal(bool below);
// Whether the calling thread was set below normal and not brought back since.
bool CurrentThreadBelowNormal();
// From any thread: brings `thread` back to normal priority when it runs below normal. Nothing
// for null or a thread at normal priority (then no system call either).
void RaiseThreadToNormal(ThreadHandle* thread);

// Lets the system run another thread that waits for the calling thread's processor, if one does
// (sched_yield, SwitchToThread); returns at once otherwise. A helper that works in short pieces
// and yields between them gives a waiting thread its core back after one piece, where the system
// alone would let the helper run to the end of its time slice (up to a scheduler tick).
void YieldToWaitingThreads();

// Keeping a module thread off one processor: the one the host's capturing thread runs on, so
// that the system never has to put that thread aside for one of the module's (a thread it picks
// keeps the processor until its next scheduler tick, several milliseconds, whatever its
// priority). The capturing side reads its processor with CurrentProcessor (a few nanoseconds:
// no system call on Linux with rseq or the vDSO, none on Windows); each helper calls
// KeepCurrentThreadOffProcessor at points where it pauses anyway.
//
// A thread's allowed processors are those it had when it started (Linux: the affinity it
// inherited from the host's thread that started it, so a host that pinned that thread is
// obeyed; Windows: the process's affinity mask); a thread started by a module thread has its
// starter's allowed set and, from its start, avoids what its starter avoided then. Avoiding a
// processor narrows the thread's own affinity to that set minus the processor, and nothing
// else: no other thread is touched.

// The processor the calling thread is running on (sched_getcpu, GetCurrentProcessorNumber);
// -1 where the system cannot tell.
int CurrentProcessor();

// The calling thread (one the module started) keeps off `processor` from now on, or, for -1, may
// run on all of its allowed processors again. A system call only when that changes what the
// thread avoids. When the processor cannot be avoided (not among the allowed ones, fewer than
// two allowed, a thread the module did not start, or the system refused once: then it is not
// asked again) nothing is avoided (an avoidance in effect is given up) and the result is false;
// otherwise true (for -1: true once nothing is avoided).
bool KeepCurrentThreadOffProcessor(int processor);
// The processor the calling thread now keeps off; -1 for none.
int CurrentThreadAvoidedProcessor();
// Whether the calling thread's affinity lets it run on `processor`, as the system reports it
// (false for a processor the system does not have).
bool CurrentThreadMayRunOn(int processor);

// The processors this process may run on (its affinity mask, so a process pinned to a few cores
// counts those); at least 1.
int UsableProcessors();

// Test seam: while set, KeepCurrentThreadOffProcessor's system call fails as a refusing system's
// would (nothing is asked of the system).
void SetThreadAffinityFailureForTesting(bool fail);

// Test seam: while set, StartThread and StartHelperThread fail as an exhausted system would.
void SetThreadStartFailureForTesting(bool fail);

// Test seam: a non-null hook is called on the starting thread once a thread has started, before
// StartThread returns, with the new thread's handle: it stands for a starting thread that the
// system puts aside there while the new one runs. Null removes it.
using ThreadStartedHook = void (*)(ThreadHandle* started);
void SetThreadStartedHookForTesting(ThreadStartedHook hook);

}  // namespace yq::platform
