#include "record/KRepRecordWriter.h"

#include <chrono>
#include <cstring>

#include "core/KRepResults.h"
#include "core/KRepWorker.h"
#include "core/ReplayState.h"
#include "file/KRepRecordingSections.h"
#include "platform/KLockGuard.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace yq {

namespace {

using Worker = KRepWorker<KRepRecordWriter, &KRepRecordWriter::Loop>;

// Longest wait for a flag write: the writer's, and capture's while it waits for room in the
// queue.
constexpr int kWriterPollMs = 10;
constexpr int kTakenPollMs = 1;
// What the writer deflates of the file at a time while no bank waits: one input chunk of the
// packed form (KRepProgress), a few hundred microseconds of work.
constexpr int kPackAheadBytes = 32 * 1024;
// What may wait for deflating before the writer deflates at normal priority: what a stop then
// has to deflate beyond the last bank, about an eighth of a second on one core (less on the
// stop's helpers). A looser limit let a busy machine leave the stop several times as much.
constexpr int64_t kPackBehindBytes = int64_t{8} << 20;

std::atomic<bool> g_holdBanks{false};
std::atomic<bool> g_holdRemoval{false};

std::atomic<int64_t> g_stopSteps[KRepRecordWriter::kStopSteps] = {};
std::atomic<int64_t> g_stopBacklog{0};

void MarkStop(KRepRecordWriter::StopStep step) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    g_stopSteps[step].store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                            std::memory_order_relaxed);
}

}  // namespace

KRepRecordWriter::KRepRecordWriter(KRepCore& core, int32_t& swapCount, KRepJournal& journal,
                                   int commandsPerBank)
    : core_(core),
      swapCount_(swapCount),
      journal_(journal),
      queue_(core, commandsPerBank),
      pump_(journal, avoided_) {
    ahead_.SetAvoidedProcessor(&avoided_);
}

bool KRepRecordWriter::Start() {
    // Begun on the host's thread, so that the side file is there from the start on; the
    // thread's start hands the object over to the writer, which also stops the pump.
    ahead_.Begin(core_.file.TempPath());
    for (std::atomic<int64_t>& step : g_stopSteps)
        step.store(0, std::memory_order_relaxed);
    // On the thread that starts the recording, most often the one that captures; capture's own
    // calls correct it within a few calls (platform::KAvoidedProcessor::kSampleCalls).
    avoided_.Clear();
    avoided_.Publish();
    pump_.Start();
    if (Worker::Start(this)) return true;
    pump_.Stop();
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

void KRepRecordWriter::SetMaxWaiting(int banks) {
    maxWaiting_ = banks < 1                                 ? 1
                  : banks > KRepBankQueue::kMaxWaitingLimit ? KRepBankQueue::kMaxWaitingLimit
                                                            : banks;
}

int64_t KRepRecordWriter::StopStepNs(StopStep step) {
    return step >= 0 && step < kStopSteps ? g_stopSteps[step].load(std::memory_order_relaxed) : 0;
}

int64_t KRepRecordWriter::StopBacklogBytes() {
    return g_stopBacklog.load(std::memory_order_relaxed);
}

void KRepRecordWriter::HoldRemovalForTesting(bool hold) {
    g_holdRemoval.store(hold, std::memory_order_relaxed);
}

void KRepRecordWriter::HoldBanksForTesting(bool hold) {
    g_holdBanks.store(hold, std::memory_order_relaxed);
}

bool KRepRecordWriter::Behind() {
    return queue_.Waiting() >= 1 || CaptureWaiting() || FinishRequested() != 0;
}

void KRepRecordWriter::RequestFinish(int finish) {
    // The first request of a recording is its stop (a release's after it changes nothing).
    if (finish != 0 && g_stopSteps[kStopRequested].load(std::memory_order_relaxed) == 0)
        MarkStop(kStopRequested);
    core_.SetFlagB(finish);
    if (finish != 0) platform::RaiseThreadToNormal(Worker::Handle());
}

bool KRepRecordWriter::WaitForRoom() {
    // The writer wakes this side whenever it has written a bank.
    captureWaiting_.store(true, std::memory_order_release);
    platform::RaiseThreadToNormal(Worker::Handle());
    bool running = true;
    for (;;) {
        const uint32_t seen = core_.FlagWrites();
        if (queue_.Waiting() < maxWaiting_) break;
        if (!(running = Running())) break;
        core_.WaitForFlagWrite(seen, kTakenPollMs);
    }
    captureWaiting_.store(false, std::memory_order_release);
    return running && Running();
}

bool KRepRecordWriter::Swap(bool ending, bool* waited) {
    if (waited != nullptr) *waited = false;
    if (!ending && queue_.Waiting() >= maxWaiting_) {
        if (waited != nullptr) *waited = true;
        if (!WaitForRoom()) return false;
    }
    if (!Running()) return false;
    const int32_t count = swapCount_ + 1;
    if (!queue_.HandOver(count, KRepCore::RecorderSwapsPointTables(count, ending), ending,
                         journal_.QueuedRecords()))
        return false;
    swapCount_ = count;
    avoided_.Publish();
    if (Behind()) platform::RaiseThreadToNormal(Worker::Handle());
    core_.WakeWorker();
    return true;
}

void KRepRecordWriter::WriteHanded(const KRepBankQueue::Handed& bank) {
    // The journal's queue may still refer to the bank's blocks, which writing empties.
    pump_.WaitForTaken(bank.journalRecords);
    KRepRecordingSections::WriteHandedBank(&core_.file, bank.commands, bank.frames, bank.points,
                                           bank.swapCount);
    // Out of the stream's buffer at once: a recovery past a journal gap takes the banks handed
    // over meanwhile from the temporary file, so a killed game must leave them there whole.
    core_.file.FlushWrites();
    queue_.Done();
    core_.WakeWorker();
}

void KRepRecordWriter::Loop() {
    KYQRFile& file = core_.file;
    int finish = 0;
    KRepBankQueue::Handed bank;
    for (;;) {
        // Every step but deflating ahead runs in long pieces (a bank, a spare bank, the
        // journal): with the system's slice, so that a thread that wakes meanwhile gets the
        // processor at once (platform::SetCurrentThreadShortSlices).
        platform::SetCurrentThreadShortSlices(false);
        avoided_.KeepCurrentThreadOff();
        // Without a pump thread the writer drains the journal between its steps.
        if (!pump_.Running()) journal_.Pump();
        // Woken by every hand-over and by the finish request; the timeout is only a fallback.
        const uint32_t seen = core_.FlagWrites();
        priority_.Follow([this] { return Behind() || ahead_.Backlog() > kPackBehindBytes; });
        // A spare for capture's next hand-over is made here, first thing after each one,
        // rather than by capture.
        queue_.PrepareSpare();
        // Banks first, oldest first: they hold memory, and the file takes them in order.
        if (queue_.Front(&bank) && !bank.ending) {
            if (g_holdBanks.load(std::memory_order_relaxed)) {
                core_.WaitForFlagWrite(seen, kTakenPollMs);
                continue;
            }
            WriteHanded(bank);
            continue;
        }
        if ((finish = FinishRequested()) != 0) break;
        // Deflating ahead goes in pieces of one input chunk (a few hundred microseconds), so that
        // a bank handed over meanwhile waits for one piece at most. Off capture's processor the
        // pieces follow each other as the system schedules them. Where the writer may share
        // capture's processor (one processor allowed, the affinity refused), each piece ends with
        // a yield, with short slices meanwhile: the capturing thread gets the processor back
        // within a piece, where the system would let the writer run to its next tick (4 ms here),
        // and the writer still gets its share of the processor.
        const bool offCapture = platform::CurrentThreadAvoidedProcessor() >= 0;
        if (!offCapture) platform::SetCurrentThreadShortSlices(true);
        if (ahead_.Advance(&file, kPackAheadBytes)) {
            if (!offCapture) platform::YieldToWaitingThreads();
            continue;
        }
        platform::SetCurrentThreadShortSlices(false);
        core_.WaitForFlagWrite(seen, kWriterPollMs);
    }
    // Capture has handed over its last bank (or the recording was left without a stop): the
    // journal gets nothing more, and the writer is its consumer again. What is left is the
    // stop's, at normal priority (helper threads started from here on inherit it).
    priority_.Follow([] { return true; });
    MarkStop(kStopLoopLeft);
    pump_.Stop();

    // The stop reaches the operating system before the long part (writing the end, packing)
    // begins, so a host that dies from here on leaves a journal that recovers to the stop. It is
    // flushed, not synced: a sync here waits for every byte since the last periodic one, which
    // at a game's pace is at most kSyncMs of capture, and a lost machine loses no more than that.
    journal_.Flush();
    // The stop's hand-over; empty tables when the finish came without one.
    const KRepBankQueue::Handed last = queue_.Last();
    // Drained by the flush above already; the same rule as for every bank.
    pump_.WaitForTaken(last.journalRecords);
    ahead_.MatchEnded(file.Size());
    KRepRecordingSections::WriteEnd(&file, last.commands, last.frames, &core_.namedRefs,
                                    last.points, &core_.strings, &tablesLock_);
    queue_.Done();
    file.FlushWrites();
    MarkStop(kStopEndWritten);
    g_stopBacklog.store(ahead_.Usable() ? file.Size() - ahead_.DeflatedTo() : file.Size(),
                        std::memory_order_relaxed);
    // A file that could not be written whole (a full disk) is not packed: the packed file would
    // be a damaged replay reported as finished. What was written stays, as the only copy.
    const bool written = !file.WriteFailed();
    const int packed = finish == kFinishAndPack && written ? file.Pack(finalPath_, &ahead_) : 0;
    MarkStop(kStopPacked);
    if (packed > 0) {
        // The packed file is complete and in place: the stop is over for the host. The journal,
        // the unpacked file and the side file are only steps towards it, and removing them (0.1 to
        // 0.2 s for a long match's files) follows the state's return to idle.
        // Until they are gone a kill leaves a journal that recovers the same recording; a new
        // recording or a release waits for this thread first, so it never meets them.
        KRepResults::RecordEnded(RR_FINISHED, nullptr);
        RequestFinish(0);
        SetModuleReplayState(RS_IDLE);
        MarkStop(kStopIdle);
        while (g_holdRemoval.load(std::memory_order_relaxed))
            platform::SleepMs(kTakenPollMs);
        journal_.Finish(true);
        file.Close();
        file.RemoveTemp();
        ahead_.End();
        MarkStop(kStopFilesRemoved);
        return;
    }
    const bool closed = file.Close() == 1;
    // The side file is only a step towards the packed file: whatever happened, it goes.
    ahead_.End();
    // Packing failed (or was not asked for): the unpacked file and its journal are the
    // recording's only copy and stay.
    journal_.Finish(false);
    const int kept = !written || !closed        ? RR_KEPT_WRITE
                     : finish == kFinishAndPack ? RR_KEPT_PACK
                                                : RR_KEPT_RELEASE;
    KRepResults::RecordEnded(kept, file.TempPath());
    MarkStop(kStopFilesRemoved);
    RequestFinish(0);
    SetModuleReplayState(RS_IDLE);
    MarkStop(kStopIdle);
}

}  // namespace yq
