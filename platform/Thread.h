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

// The processors this process may run on (its affinity mask, so a process pinned to a few cores
// counts those); at least 1.
int UsableProcessors();

// Test seam: while set, StartThread and StartHelperThread fail as an exhausted system would.
void SetThreadStartFailureForTesting(bool fail);

// Test seam: a non-null hook is called on the starting thread once a thread has started, before
// StartThread returns, with the new thread's handle: it stands for a starting thread that the
// system puts aside there while the new one runs. Null removes it.
using ThreadStartedHook = void (*)(ThreadHandle* started);
void SetThreadStartedHookForTesting(ThreadStartedHook hook);

}  // namespace yq::platform
