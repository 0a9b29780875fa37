// The recorder's writer: the thread that appends every bank handed over to the unpacked replay
// file, deflates the file as it grows while no bank waits (KRepPackAhead), and, at the stop,
// completes the file and packs it; and the hand-over of banks to it.
//
// Threads. The writer works only on the other bank and the other point table of the core, which
// it gets through the swap and the bank-ready flag, and, when it finishes a file, on the string
// and named-reference tables under TablesLock(). Everything else here is called from the host's
// thread.
//
// The core's two flags, as the recorder uses them:
//   flag A, bank ready: the other bank waits for the writer (raised by capture after a swap,
//           lowered by the writer once it has written and emptied the bank);
//   flag B, finish:     0, kFinishAndPack or kFinishKeepTemp (raised by the stop and the release,
//           lowered by the writer when the file is complete).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/KRepCore.h"
#include "file/KRepPackAhead.h"
#include "journal/KRepJournal.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepRecordWriter {
  public:
    // Values of the finish request: finish the file and pack it; finish it but keep only the
    // unpacked temporary file (the recorder is being released).
    static constexpr int kFinishAndPack = 1;
    static constexpr int kFinishKeepTemp = 2;
    static constexpr int kFinalPathSize = 260;  // terminator included

    // Writes the other side of `core`; `swapCount` is the number of banks handed over so far,
    // kept by the recorder; `journal` is the recording's journal, which the writer writes,
    // flushes and syncs, and removes with the temporary file. All outlive the writer.
    KRepRecordWriter(KRepCore& core, int32_t& swapCount, KRepJournal& journal);
    KRepRecordWriter(const KRepRecordWriter&) = delete;
    KRepRecordWriter& operator=(const KRepRecordWriter&) = delete;

    // Starts the writer thread, with the file's side file for packing ahead; false when the
    // thread could not be started.
    bool Start();
    // A writer thread was started and is not closed yet (it may have returned).
    static bool Started();
    // The writer thread is still running.
    static bool Running();
    // Waits for the writer thread to end and closes it. Nothing when none was started.
    static void WaitAndClose();

    // Swaps the current bank to the writer's side once the writer has taken the previous one;
    // `ending` (the recording stops) hands over the point table too. False, nothing swapped,
    // when no writer is running to take it. The caller then raises the bank-ready flag or the
    // finish request. `waited` (optional) tells whether the previous bank was still waiting
    // for the writer, so that this call had to wait for it.
    bool Swap(bool ending, bool* waited = nullptr);
    // The bank just swapped waits for the writer.
    void MarkBankReady() { core_.SetFlagA(1); }
    bool BankReady() { return core_.GetFlagA() != 0; }
    int FinishRequested() { return core_.GetFlagB(); }
    // 0 lowers the request.
    void RequestFinish(int finish) { core_.SetFlagB(finish); }

    // Where kFinishAndPack packs the file; a path that does not fit is refused (false).
    bool SetFinalPath(const char* path);
    const char* FinalPath() const { return finalPath_; }
    void ClearFinalPath();

    // Guards the string and named-reference tables while the writer finishes a file: the
    // writer holds it while it writes either table, capture while it interns during the stop.
    platform::KCriticalSection& TablesLock() { return tablesLock_; }

    // The writer thread's work: writes each bank handed over until the finish request, then
    // finishes the file, packs it to FinalPath() (kFinishAndPack) and returns the state to idle.
    void Loop();

  private:
    // Waits until the writer has taken the bank handed over last; false when no writer is
    // running to take it.
    bool WaitUntilTaken();

    KRepCore& core_;
    int32_t& swapCount_;
    KRepJournal& journal_;
    char finalPath_[kFinalPathSize] = {};
    // The file deflated as it grows, so that the stop packs only its end; the writer thread's
    // once started. Without it (no side file could be made) the stop packs the whole file.
    KRepPackAhead ahead_;
    platform::KCriticalSection tablesLock_;
};

}  // namespace yq
