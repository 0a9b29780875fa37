// The full banks the recorder has handed to its writer and the writer has not written yet, in
// the order of their hand-over, and the spare tables that capture fills next.
//
// Capture fills the core's current bank (curCommands, curFrames) and point table (curPoints).
// A hand-over appends them to the queue and makes spare tables current at once, so capture
// never waits for the writer to take a bank; the writer writes the queue's front, empties its
// tables and gives them back as spares. Banks leave in the order they came, so the file holds
// them in swap order, as with one bank at a time.
//
// The pool: the core's A tables start as capture's, its B tables as the first spares; further
// tables are made when a hand-over finds no spare (preferably ahead of time by the writer,
// PrepareSpare) and are kept, emptied, until the recorder goes. At most kMaxWaitingLimit + 1
// banks wait (the recorder bounds capture's hand-overs by its own limit below that, and the
// stop adds the last), so the pool holds at most kMaxWaitingLimit + 2 banks and as many point
// tables.
//
// Threads. HandOver and Reset run on the host's thread, Front, Done and PrepareSpare on the
// writer's; Waiting on either. The queue and the spare lists are guarded by one lock, held
// only to move pointers. The tables themselves pass by the hand-over: a bank in the queue
// belongs to the writer until Done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/KRepCore.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepBankQueue {
  public:
    // Banks that may wait for the writer before a capture hand-over waits (record option 13),
    // and the largest value accepted.
    static constexpr int kDefaultMaxWaiting = 4;
    static constexpr int kMaxWaitingLimit = 32;

    struct Handed {
        KRepCommandDict* commands = nullptr;
        KRepFrameMap* frames = nullptr;
        // The point table handed over with this bank; null when capture kept its table.
        KRepPointDict* points = nullptr;
        int32_t swapCount = 0;  // the hand-over's number: bank swapCount of the file
        bool ending = false;    // the recording's last bank (the stop's hand-over)
        // The journal's record count at the hand-over (KRepJournal::QueuedRecords): journal
        // records up to it may refer to blocks of `commands`, which stays full until the
        // journal's consumer has taken that many (KRepJournal::TakenRecords).
        uint64_t journalRecords = 0;
    };

    // `commandsPerBank`: the room every bank made here gets at once (KRepDict::Reserve).
    KRepBankQueue(KRepCore& core, int commandsPerBank);
    KRepBankQueue(const KRepBankQueue&) = delete;
    KRepBankQueue& operator=(const KRepBankQueue&) = delete;

    // No writer runs: empties every table the pool made, forgets what waited, and makes the
    // core's B tables and the pool's own the spares (the core's current pointers are its A
    // tables again, KRepCore::ResetBanks).
    void Reset();

    // Banks handed over and not written yet.
    int Waiting();

    // Capture: appends the current bank, and with `points` the current point table, to the
    // queue as hand-over `swapCount` (with the journal's record count `journalRecords`), and
    // makes spare tables current (new ones when there are no spares: the only allocation, and
    // rare). The caller keeps the queue within its limit. False, nothing handed over, when the
    // queue is full or no tables could be made.
    bool HandOver(int32_t swapCount, bool points, bool ending, uint64_t journalRecords = 0);

    // Writer: the oldest bank waiting; false when none does.
    bool Front(Handed* bank);
    // Writer: the oldest bank is written and its tables emptied: they become spares.
    void Done();
    // Writer, at the finish: the stop's hand-over, which is then the only bank waiting; when
    // the finish came without one, empty spare tables, queued as an ending hand-over so that
    // Done gives them back.
    Handed Last();
    // Writer: makes a spare bank and point table ready for the next hand-over when there is
    // none and the pool may still grow, so that the allocation happens on this thread.
    void PrepareSpare();

  private:
    static constexpr size_t kRingSize = kMaxWaitingLimit + 1;
    static constexpr size_t kPoolLimit = kMaxWaitingLimit + 2;

    KRepCommandDict* NewCommands();
    KRepFrameMap* NewFrames();
    KRepPointDict* NewPoints();
    // Under lock_: takes a spare or returns null.
    template <class Table>
    static Table* TakeSpare(std::vector<Table*>& spares);

    KRepCore& core_;
    const int commandsPerBank_;
    platform::KCriticalSection lock_;
    // The queue: a ring of kRingSize entries, `waiting_` of them from `front_` on.
    Handed ring_[kRingSize];
    size_t front_ = 0;
    size_t waiting_ = 0;
    // Spare tables, emptied. Their capacity is reserved for the whole pool, so moving a
    // pointer in or out never allocates.
    std::vector<KRepCommandDict*> spareCommands_;
    std::vector<KRepFrameMap*> spareFrames_;
    std::vector<KRepPointDict*> sparePoints_;
    // The tables the pool made beyond the core's four.
    std::vector<std::unique_ptr<KRepCommandDict>> madeCommands_;
    std::vector<std::unique_ptr<KRepFrameMap>> madeFrames_;
    std::vector<std::unique_ptr<KRepPointDict>> madePoints_;
};

}  // namespace yq
