// The player: plays a packed replay file back into the host's callback objects, one frame
// group per PlayFrame call.
//
// Two threads share it. The loader thread (LoaderMain) does all the file work: it inflates the
// packed file into a temporary file, reads the header and the whole-replay tables, loads bank 1,
// plays its lead-in, sets RS_PLAYING and from then on reads the next bank into the other side
// whenever the bank request (flag B) is raised. The host's thread plays the current side.
//
// Hand-over rules (the tables themselves are never locked):
//   - until RS_PLAYING only the loader touches the tables, frameCursor and framesLeft;
//   - from RS_PLAYING on PlayFrame owns the current tables, the cursor, currentBank and the bank
//     pointers; while flag B is raised only the loader touches the other tables, and PlayFrame
//     waits for flag B to drop before it swaps onto them. The loader raises flag B itself for its
//     read-ahead of bank 2, so the first swap waits for that read too;
//   - the stop request (flag A) ends the loader: it empties every table, closes and removes the
//     temporary file, and returns;
//   - a seek (SeekToGroup) is posted by the host's thread as a new generation in seekPosted_;
//     from then until the loader publishes that generation in seekReady_, PlayFrame plays nothing
//     and touches no table, and the loader may fill and exchange both sides (see ServeSeek).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/KRepCore.h"
#include "file/KRepHeader.h"
#include "model/KRepBlockArena.h"
#include "model/KRepBudget.h"
#include "model/KRepFrameMap.h"
#include "play/IPlay.h"
#include "play/KRepSeekIndex.h"

namespace yq {

enum PlayControl : int32_t {
    PC_RUN = 0,
    PC_PAUSE = 1,
    PC_STOP = 2,
};

class K2DPlay final : public IPlay, public KRepCore {
  public:
    // Longest path OpenReplay accepts, in characters (the buffer adds the NUL).
    static constexpr int kMaxReplayPath = 260;

    K2DPlay();
    ~K2DPlay();
    K2DPlay(const K2DPlay&) = delete;
    K2DPlay& operator=(const K2DPlay&) = delete;

    int PlayFrame() override;
    int OpenReplay(const char* path) override;
    int GetLoadTotal() override;
    int GetLoadDone() override;
    void StopPlay() override;
    void PausePlay() override;
    void ResumePlay() override;
    void PlayReserved1() override;
    void PlayReserved2() override;
    // Stops a running loader thread and waits for it, then destroys the module-wide player,
    // whatever object it is called on.
    void Release() override;
    // -1 unless playing (paused included).
    int GetGroupCount() override;
    // The group the next PlayFrame plays: the target of a pending seek, -1 when nothing is left.
    int GetGroupIndex() override;
    int GetGroupTick(int index) override;
    // 1 when the seek was accepted: playing or paused, not stopping, `index` a group of the
    // replay. The loader prepares it; the next PlayFrame that plays makes the catch-up and group
    // `index`.
    int SeekToGroup(int index) override;

    // Start values of a playback: control PC_RUN, both flags 0, currentBank 1, framesLeft 0,
    // both banks emptied, current pointers on the A tables and other pointers on the B tables.
    void ResetPlayer();
    // The loader thread's body; returns when the thread is to end.
    void LoaderMain();
    // Empties every table and sets the six bank pointers to null.
    void ReleaseTables();
    // Plays the command with this id of the current bank; unknown ids and commands without a
    // block are passed over.
    void DispatchId(uint16_t id);
    // Raises the stop request, then makes the state RS_IDLE, in that order: the loader reads
    // the stop request first and so never mistakes the end for a new load.
    void EndPlayback();

    int BankCount() const;
    // True while a loader thread is running (also while it winds down after a stop).
    static bool IsLoaderRunning();
    // Test seam: the loader sleeps this long before it reads each bank, so that a hand-over
    // which does not wait for the read shows every time. 0 (the default) sleeps not at all.
    static void SetBankReadDelayForTesting(int milliseconds);
    // Test seam: the memory budget of the next playbacks; 0 restores KRepBudget's limit. The
    // unpack keeps its own bound at the real limit.
    static void SetBudgetForTesting(int64_t bytes);
    // Test seam: a non-null hook is called on the loader thread each time the loader asks
    // whether a stop was requested (the unpack, the readers, the seek walk, before every host
    // call of the lead-in), with the answer; it may hold the loader there. Null removes it.
    using StopCheckHook = void (*)(bool stopAsked);
    static void SetStopCheckHookForTesting(StopCheckHook hook);
    // Bytes the seek index of the current playback holds (charged to its budget); set by the
    // loader before the state becomes RS_PLAYING.
    int64_t SeekIndexBytes() const { return seekCharge_; }

    int32_t currentBank = 1;
    KRepFrameMap::const_iterator frameCursor{};
    int32_t framesLeft = 0;
    // The header of the file being played, as read at the start of the load.
    KRepHeader headerCopy;
    char replayPath[kMaxReplayPath + 1] = {};
    int32_t control = PC_RUN;

  private:
    friend void RequestPlaybackStop();

    // The load of one playback: unpack, header, tables, bank 1, lead-in, RS_PLAYING, the
    // read-ahead of bank 2. False when the file cannot be played (not a replay, damaged, over
    // the memory budget_); the thread then ends. Every step gives way to the stop request: the
    // unpack and the readers ask for it at least every 64 KiB, the lead-in before every host
    // call, so the loop takes the stop path within a few milliseconds of any request.
    bool Load();
    // A load that cannot go on: records why, empties what was read, removes the file, then
    // sets RS_IDLE.
    bool FailLoad(int result);
    // Reads bank `bank` into the other side's tables (or the A tables during the load) within
    // the budget; a bank over the budget is emptied and ends the playback when it is reached.
    void ReadBankCharged(KRepCommandDict* commands, KRepFrameMap* frames, int bank);
    void ReadPointsCharged(KRepPointDict* points, int table);
    // Gives back what the tables of one side were charged and empties them.
    void ClearBankCharged(KRepCommandDict* commands, KRepFrameMap* frames);
    void ClearPointsCharged(KRepPointDict* points);
    void LeadIn();
    // Numbers the groups of every bank and takes the checkpoints of the seek index: reads banks
    // 2.. into the B tables (emptied again) on a budget of what the playback has left, and walks
    // every bank but the last (no checkpoint follows it). False when the index does not fit the
    // budget.
    bool BuildSeekIndex();
    void ServeBankRequest();
    // Prepares the last posted seek: the target's bank in the current tables (exchanged with the
    // other side when that holds it), the walk from the bank's checkpoint to the target into
    // seekBuffer_ and seekPlan_; publishes it with the bank request raised, then reads the bank
    // after it into the other side as the read-ahead.
    void ServeSeek();
    bool SeekRequested() const {
        return seekPosted_.load(std::memory_order_acquire) != seekServed_;
    }
    // PlayFrame, once the posted seek is ready: the cursor on the target group.
    void ApplySeek();
    // The catch-up of the applied seek, then the buffer the target group finds.
    void PlayCatchUp();
    static int SideOf(const void* table, const void* sideA) { return table == sideA ? 0 : 1; }
    void StopPath();
    // Closes the temporary file and removes it from disk; tells OpenReplay the file is free.
    void DropTempFile();
    // Blocks until the loader has lowered the bank request, or has ended.
    void WaitForBankRequest();
    // After the stop request: blocks until the loader has emptied the tables and closed the
    // temporary file, at most one second.
    void WaitForLoaderStop();

    // The two flags of the core as the player uses them. Flag A: the stop request (raised by
    // the host's side, lowered by the loader last on its way out). Flag B: the bank request,
    // read the next bank into the other side (raised by PlayFrame after a swap and by the loader
    // for its read-ahead, lowered by the loader once the other side is filled).
    // `stopAsked_` mirrors flag A so that the loader can ask before every host call for the price
    // of one atomic load.
    bool StopRequested() { return GetFlagA() != 0; }
    void RequestStop() {
        stopAsked_.store(true, std::memory_order_release);
        SetFlagA(1);
    }
    void StopServed() {
        stopAsked_.store(false, std::memory_order_release);
        SetFlagA(0);
    }
    bool StopAsked() const;
    bool BankRequested() { return GetFlagB() != 0; }
    void RequestBank() { SetFlagB(1); }
    void BankServed() { SetFlagB(0); }

    // True from OpenReplay's CreateTemp until the loader has closed the temporary file, which
    // on the stop path follows the emptying of the tables. PlayFrame plays nothing once it is
    // false, and the stop's wait ends there.
    std::atomic<bool> loaderHoldsFile_{false};
    std::atomic<bool> stopAsked_{false};

    // Every table of a playback is charged here before it is read (KRepBudget); the charges of
    // the two banks and the two point tables are kept per table, so that a bank request gives
    // back what the tables it refills held. Loader thread only, and the host's thread before
    // the loader starts.
    KRepBudget budget_;
    // Bank 1 as the unpack's helper decoded it while the file inflated: whether every read
    // succeeded within its own budget, and that budget (taken into budget_ once the tables are
    // charged). Written by the helper, read by the loader after the unpack has joined it.
    bool earlyBank_ = false;
    KRepBudget earlyBudget_;
    // The longest list of that bank 1 when it is the last bank (KRepSeekIndex::LongestListOf);
    // -1 when not taken.
    int earlyLongestList_ = -1;
    int64_t bankCharge_[2] = {0, 0};   // commandsA + framesA, commandsB + framesB
    int64_t pointCharge_[2] = {0, 0};  // pointsA, pointsB
    // The command blocks of commandsA and commandsB. Destroyed before the tables (members go
    // before the base), which never touch borrowed blocks when they are emptied.
    KRepBlockArena arenas_[2];

    // What each side holds, by table object (not by pointer, which the swaps exchange): the bank
    // of commandsA/framesA and of commandsB/framesB (0: none), the point table of pointsA and of
    // pointsB (-1: none). Written by whoever fills or empties the table.
    int bankOf_[2] = {0, 0};
    int pointTableOf_[2] = {-1, -1};

    // Seeking. The index is built by the loader before RS_PLAYING and read-only afterwards.
    KRepSeekIndex seekIndex_;
    int64_t seekCharge_ = 0;
    // The walk's buffer: while the index is built, then for each seek the buffer the target
    // group finds. Written by the loader until it publishes a seek, read by PlayFrame after.
    std::vector<uint8_t> seekBuffer_;
    struct SeekPlan {
        int bank = 0;
        int position = 0;
        const KRepCommand* latest[KRepSeekIndex::kStateTypes] = {};
    } seekPlan_;
    // Where the loader is told the type-21 entries of the bank it reads lie.
    KRepSeekIndex::EntryOffsets seekOffsets_;
    // The latest state commands of a seek read from the file (the plan points at them).
    KRepOwnedCommand seekBlocks_[KRepSeekIndex::kStateTypes];
    std::atomic<int> seekTarget_{0};
    std::atomic<uint32_t> seekPosted_{0};  // written by the host's thread only
    std::atomic<uint32_t> seekReady_{0};   // written by the loader only
    uint32_t seekServed_ = 0;              // loader only
    uint32_t seekApplied_ = 0;             // host's thread only
    bool catchUpDue_ = false;              // host's thread only
};

}  // namespace yq
