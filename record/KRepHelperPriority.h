// The scheduling priority of one of the recorder's helper threads (the writer, the journal's
// pump), kept below normal while the thread's work keeps up and normal while it is behind.
//
// Why: a game's thread that records runs beside the host's other busy threads; every time the
// system puts it aside for another thread on its core, it loses a whole time slice (several
// milliseconds) in the middle of a capture call. Much of the helpers' work can wait (packing
// ahead only shortens the stop; journal records may gather in the queue for a while), so below
// normal they take the time the host's threads leave, and yield the core at once when the
// game's thread wakes. Once the work is behind (a bank waits, the journal's queue fills,
// packing falls far behind, the stop has come) waiting longer would make capture wait, the
// journal fall behind or the stop grow, so the thread runs at normal priority again until it
// has caught up.
//
// Follow runs on the helper's own thread. The thread that sees the helper fall behind (capture,
// handing over banks or filling the journal's queue; the stop) raises it at once with
// platform::RaiseThreadToNormal, since a helper below normal on a busy machine may not run soon
// enough to see it itself. Where the system does not let a thread come back to normal
// priority, the helper never goes below (platform::SetCurrentThreadBelowNormal).
#pragma once

#include "platform/Thread.h"

namespace yq {

class KRepHelperPriority {
  public:
    // On the helper's thread: normal priority while `behind()` holds, below normal otherwise;
    // a system call only on a change. `behind()` is asked again after going below: a raise by
    // another thread (platform::RaiseThreadToNormal) may have come just before the change.
    template <class Behind>
    void Follow(Behind behind) {
        if (behind()) {
            if (platform::CurrentThreadBelowNormal()) platform::SetCurrentThreadBelowNormal(false);
            return;
        }
        if (refused_ || platform::CurrentThreadBelowNormal()) return;
        if (!platform::SetCurrentThreadBelowNormal(true)) {
            refused_ = true;
            return;
        }
        if (behind()) platform::SetCurrentThreadBelowNormal(false);
    }

  private:
    // The system refused to set the thread below normal: it stays at normal priority.
    bool refused_ = false;
};

}  // namespace yq
