// The worker thread of one owner type (the recorder's writer, the player's loader): started on
// an object of the owner, polled for "still running" through the thread's exit code, waited for
// without a time limit, then closed.
//
// One thread per owner type at a time, so the state is per type: the thread's entry function
// takes no argument and finds its owner here. The owner pointer is written before the thread is
// created and cleared only by Close, after the thread has ended, so the thread reads it without
// a lock. Start, Running, Wait and Close are called from the owner's side (the host's thread),
// never from the worker itself.
#pragma once

#include <cstdint>

#include "platform/Thread.h"

namespace yq {

template <class Owner, void (Owner::*Main)()>
class KRepWorker {
  public:
    KRepWorker() = delete;

    // Runs (owner->*Main)() on a new thread. False, and nothing started, when the thread could
    // not be created. A previous thread must have been closed first.
    static bool Start(Owner* owner) {
        owner_ = owner;
        thread_ = platform::StartThread(&Entry, &threadId_);
        if (thread_ == nullptr) owner_ = nullptr;
        return thread_ != nullptr;
    }

    // The thread's handle while it is started and not closed, else null (for the priority
    // calls of platform/Thread.h).
    static platform::ThreadHandle* Handle() { return thread_; }

    // A thread was started and is not closed yet; it may have ended already.
    static bool Started() { return thread_ != nullptr; }

    // The thread is still inside Main: its exit code reads still-active. False when none was
    // started.
    static bool Running() {
        uint32_t code = 0;
        return platform::GetThreadExitCode(thread_, &code) && code == platform::kThreadStillActive;
    }

    // Blocks until the thread has ended. Nothing when none was started.
    static void Wait() { platform::WaitForThread(thread_); }

    // Releases the handle of a thread that has ended or was waited for, and forgets the thread
    // and its owner. Nothing when none was started.
    static void Close() {
        platform::CloseThread(thread_);
        thread_ = nullptr;
        threadId_ = 0;
        owner_ = nullptr;
    }

  private:
    static uint32_t Entry() {
        Owner* owner = owner_;
        if (owner != nullptr) (owner->*Main)();
        return 0;
    }

    static inline Owner* owner_ = nullptr;
    static inline platform::ThreadHandle* thread_ = nullptr;
    static inline uint32_t threadId_ = 0;
};

}  // namespace yq
