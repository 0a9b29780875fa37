#include "record/KRepRecordWriter.h"

#include <cstring>

#include "core/KRepResults.h"
#include "core/KRepWorker.h"
#include "core/ReplayState.h"
#include "file/KRepRecordingSections.h"
#include "platform/KLockGuard.h"

namespace yq {

namespace {

using Worker = KRepWorker<KRepRecordWriter, &KRepRecordWriter::Loop>;

// Longest wait for a flag write: the writer's, and capture's while it waits for a bank to be
// taken.
constexpr int kWriterPollMs = 10;
constexpr int kTakenPollMs = 1;
// What the writer deflates of the file at a time while no bank waits (a few milliseconds of
// work), so that the journal is pumped and a new bank is taken between two pieces.
constexpr int kPackAheadBytes = 256 * 1024;

}  // namespace

KRepRecordWriter::KRepRecordWriter(KRepCore& core, int32_t& swapCount, KRepJournal& journal)
    : core_(core), swapCount_(swapCount), journal_(journal) {}

bool KRepRecordWriter::Start() {
    // Begun on the host's thread, so that the side file is there from the start on; the
    // thread's start hands the object over to the writer.
    ahead_.Begin(core_.file.TempPath());
    if (Worker::Start(this)) return true;
    ahead_.End();
    return false;
}

bool KRepRecordWriter::Started() {
    return Worker::Started();
}

bool KRepRecordWriter::Running() {
    return Worker::Running();
}

void KRepRecordWriter::WaitAndClose() {
    Worker::Wait();
    Worker::Close();
}

bool KRepRecordWriter::SetFinalPath(const char* path) {
    const size_t length = strnlen(path, kFinalPathSize);
    if (length >= static_cast<size_t>(kFinalPathSize)) return false;
    std::memcpy(finalPath_, path, length + 1);
    return true;
}

void KRepRecordWriter::ClearFinalPath() {
    std::memset(finalPath_, 0, sizeof finalPath_);
}

bool KRepRecordWriter::WaitUntilTaken() {
    // A bank still waiting for the writer must not come back to capture: wait until the writer
    // has written and emptied it. The writer wakes at the hand-over, so this is short and rare
    // (a bank takes 65,534 new commands to fill).
    for (;;) {
        const uint32_t seen = core_.FlagWrites();
        if (!BankReady()) break;
        if (!Running()) return false;
        core_.WaitForFlagWrite(seen, kTakenPollMs);
    }
    return Running();
}

bool KRepRecordWriter::Swap(bool ending, bool* waited) {
    if (waited != nullptr) *waited = BankReady();
    if (!WaitUntilTaken()) return false;
    core_.SwapRecorderBanks(swapCount_, ending);
    return true;
}

void KRepRecordWriter::Loop() {
    KYQRFile& file = core_.file;
    int finish = 0;
    for (;;) {
        journal_.Pump();
        // Woken by the hand-over and by the finish request; the timeout is only a fallback
        // (and the journal's pace: it is written at least every kWriterPollMs).
        const uint32_t seen = core_.FlagWrites();
        if ((finish = FinishRequested()) != 0) break;
        if (!BankReady()) {
            if (!ahead_.Advance(&file, kPackAheadBytes))
                core_.WaitForFlagWrite(seen, kWriterPollMs);
            continue;
        }
        // The journal holds the whole bank before the bank reaches the file.
        journal_.Flush();
        // swapCount stays put until the bank is taken: capture waits for that before it swaps
        // once more.
        KRepRecordingSections::WriteHandedBank(&file, core_.otherCommands, core_.otherFrames,
                                               core_.otherPoints, swapCount_);
        core_.SetFlagA(0);
    }

    // The stop reaches the operating system before the long part (writing the end, packing)
    // begins, so a host that dies from here on leaves a journal that recovers to the stop. It is
    // flushed, not synced: a sync here waits for every byte since the last periodic one, which
    // at a game's pace is at most kSyncMs of capture, and a lost machine loses no more than that.
    journal_.Flush();
    KRepRecordingSections::WriteEnd(&file, core_.otherCommands, core_.otherFrames, &core_.namedRefs,
                                    core_.otherPoints, &core_.strings, &tablesLock_);
    file.FlushWrites();
    // A file that could not be written whole (a full disk) is not packed: the packed file would
    // be a damaged replay reported as finished. What was written stays, as the only copy.
    const bool written = !file.WriteFailed();
    const int packed = finish == kFinishAndPack && written ? file.Pack(finalPath_, &ahead_) : 0;
    const bool closed = file.Close() == 1;
    // The side file is only a step towards the packed file: whatever happened, it goes.
    ahead_.End();
    // The unpacked file and its journal are only needed until the packed file is complete; when
    // packing failed (or was not asked for) they are the recording's only copy and stay.
    journal_.Finish(packed > 0);
    if (packed > 0) {
        file.RemoveTemp();
        KRepResults::RecordEnded(RR_FINISHED, nullptr);
    } else {
        const int kept = !written || !closed        ? RR_KEPT_WRITE
                         : finish == kFinishAndPack ? RR_KEPT_PACK
                                                    : RR_KEPT_RELEASE;
        KRepResults::RecordEnded(kept, file.TempPath());
    }
    RequestFinish(0);
    SetModuleReplayState(RS_IDLE);
}

}  // namespace yq
