// The members the recorder and the player share: the replay file, the tables arranged as two
// banks (a command table with its frame map) and two point tables, pointers to the current and
// the other table of each pair, and two flags behind one lock, through which the owner talks to
// its worker thread.
//
// Hand-over: tables are not locked. After a swap the host's thread works only on the current
// bank and point table, the worker thread only on the other ones, until it lowers its flag. The
// swapping side raises the flag after the swap; the flag's lock orders the pointer writes before
// the worker's reads.
//
// Flags, recorder: B = finish the file; A is not used (full banks go to the writer through a
//                  queue of its own: record/KRepRecordWriter.h, record/KRepBankQueue.h).
// Flags, player:   A = stop request, B = read the next bank into the other side
//                  (named in play/K2DPlay.h).
#pragma once

#include <cstdint>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepCore {
  public:
    KRepCore();
    KRepCore(const KRepCore&) = delete;
    KRepCore& operator=(const KRepCore&) = delete;

    KYQRFile file;
    KRepStringDict strings;
    KRepNamedRefDict namedRefs;
    KRepCommandDict commandsA;
    KRepFrameMap framesA;
    KRepCommandDict commandsB;
    KRepFrameMap framesB;
    KRepPointDict pointsA;
    KRepPointDict pointsB;

    // The current and the other pointer of each pair point at the two different tables of that
    // pair, except after NullPointers.
    KRepCommandDict* curCommands;
    KRepFrameMap* curFrames;
    KRepCommandDict* otherCommands;
    KRepFrameMap* otherFrames;
    KRepPointDict* curPoints;
    KRepPointDict* otherPoints;

    // Each reads or writes its flag under the flags' lock and does nothing else under it. Every
    // write also wakes a thread waiting in WaitForFlagWrite.
    int GetFlagA();
    void SetFlagA(int value);
    int GetFlagB();
    void SetFlagB(int value);

    // Waiting for the other thread without polling: take FlagWrites() before looking at the
    // flags, and if there is nothing to do, WaitForFlagWrite(seen, ms) returns as soon as a flag
    // was written after `seen` was taken (at once if that happened already), or after `ms`
    // milliseconds all the same, so that a change that writes no flag (a state set from outside)
    // is still noticed.
    uint32_t FlagWrites();
    void WaitForFlagWrite(uint32_t seen, int milliseconds);
    // Wakes a thread waiting in WaitForFlagWrite as a flag write does, for a request that the
    // owner hands over by other means (an atomic of its own).
    void WakeWorker();

    // The core part of both bank resets: both flags to 0, commandsA/B and framesA/B emptied,
    // every current pointer at the A table and every other pointer at the B table of its pair.
    // Strings, named references and point tables are left alone. Called before a worker thread
    // starts.
    void ResetBanks();
    // Empties both point tables (the recorder's reset adds this to ResetBanks).
    void ResetPointTables();
    // Player: ++currentBank; exchanges the banks; exchanges the point tables when
    // currentBank - 1 is a multiple of 3 (currentBank 4, 7, 10, ...).
    void SwapPlayerBanks(int32_t& currentBank);
    // The point-table rules of the two hand-overs, for those that must follow them (the
    // recorder's bank queue and the journal's swap record, the loader's read of the next
    // table): whether the hand-over that made the count `swapCount` (recorder: every third,
    // and the last, whose points go out with it) or the bank `currentBank` current (player)
    // exchanged the tables.
    static bool RecorderSwapsPointTables(int32_t swapCount, bool ending) {
        return KRepHeader::BankEndsPointTable(swapCount) || ending;
    }
    static bool PlayerSwapsPointTables(int32_t currentBank) {
        return KRepHeader::BankEndsPointTable(currentBank - 1);
    }
    // All six pointers to null, until the next ResetBanks.
    void NullPointers();

  private:
    void SwapBanks();
    void SwapPointTables();

    // Sets one flag, counts the write and wakes every waiter.
    void WriteFlag(int32_t& flag, int value);

    // Guards the two flags and the count of flag writes; `wake_` sleeps on it.
    platform::KCriticalSection lock_;
    platform::KCondVar wake_;
    int32_t flagA_;
    int32_t flagB_;
    uint32_t flagWrites_ = 0;
};

}  // namespace yq
