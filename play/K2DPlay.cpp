#include "play/K2DPlay.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/KRepResults.h"
#include "core/KRepWorker.h"
#include "core/ReplayState.h"
#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "platform/System.h"
#include "play/KRepDispatch.h"

namespace yq {

namespace {

// The host's thread creates and releases the player and starts and closes the loader thread.
K2DPlay* g_player = nullptr;

using Loader = KRepWorker<K2DPlay, &K2DPlay::LoaderMain>;

// Poll interval of the loader's loop, and of PlayFrame while it waits for a bank to be filled.
constexpr int kLoaderPollMs = 10;
constexpr int kBankWaitPollMs = 1;
// After carrying out a stop, PlayFrame blocks until the loader has emptied the tables and closed
// the temporary file, so the host can start anything new at once; at most this long.
constexpr int kStopWaitMs = 1000;
// Longest single wait for the loader's flag write while the stop is carried out.
constexpr int kStopPollMs = 10;

std::atomic<int> g_bankReadDelayMs{0};
std::atomic<int64_t> g_budgetForTesting{0};
std::atomic<K2DPlay::StopCheckHook> g_stopCheckHook{nullptr};

bool IsLeadInStop(int32_t type) {
    return type == 11 || type == 13 || type == 14;
}

}  // namespace

void RequestPlaybackStop() {
    if (g_player != nullptr && Loader::Running()) g_player->RequestStop();
}

IPlay* GetPlayer() {
    if (g_player != nullptr) return g_player;
    g_player = new (std::nothrow) K2DPlay;
    return g_player;
}

K2DPlay::K2DPlay() {
    frameCursor = framesA.end();
}

K2DPlay::~K2DPlay() = default;

void K2DPlay::ResetPlayer() {
    control = PC_RUN;
    ResetBanks();
    // The banks are empty: their blocks may be cut again.
    arenas_[0].Reset();
    arenas_[1].Reset();
    stopAsked_.store(false, std::memory_order_release);
    const int64_t limit = g_budgetForTesting.load();
    budget_ = KRepBudget(limit > 0 ? limit : KRepBudget::kPlaybackBytes);
    bankCharge_[0] = bankCharge_[1] = 0;
    pointCharge_[0] = pointCharge_[1] = 0;
    bankOf_[0] = bankOf_[1] = 0;
    pointTableOf_[0] = pointTableOf_[1] = -1;
    seekIndex_.Clear();
    seekCharge_ = 0;
    seekTarget_.store(0, std::memory_order_relaxed);
    seekPosted_.store(0, std::memory_order_relaxed);
    seekReady_.store(0, std::memory_order_relaxed);
    seekServed_ = seekApplied_ = 0;
    catchUpDue_ = false;
    currentBank = 1;
    framesLeft = 0;
    frameCursor = framesA.end();
}

int K2DPlay::GetLoadTotal() {
    return file.GetTotal();
}

int K2DPlay::GetLoadDone() {
    return file.GetDone();
}

void K2DPlay::StopPlay() {
    control = PC_STOP;
    // While loading, no PlayFrame comes to take the stop: the loader is asked at once, so a
    // host that gives up on a long load or lead-in is not held to its end. The loader then ends
    // the playback itself (RS_IDLE, result stopped); only this thread raises the request.
    if (GetModuleReplayState() == RS_PLAY_LOADING && Loader::Running()) RequestStop();
}

void K2DPlay::PausePlay() {
    control = PC_PAUSE;
}

void K2DPlay::ResumePlay() {
    control = PC_RUN;
}

void K2DPlay::PlayReserved1() {}

void K2DPlay::PlayReserved2() {}

void K2DPlay::Release() {
    K2DPlay* player = g_player;
    if (player == nullptr) return;
    if (Loader::Started()) {
        if (Loader::Running()) {
            // The loader works on the player until it has seen the stop request.
            player->RequestStop();
            Loader::Wait();
        }
        Loader::Close();
    }
    g_player = nullptr;
    delete player;
}

bool K2DPlay::IsLoaderRunning() {
    return Loader::Running();
}

int K2DPlay::BankCount() const {
    return headerCopy.BankCount();
}

// ---- host side -------------------------------------------------------------------------------

int K2DPlay::OpenReplay(const char* path) {
    if (path == nullptr) return 0;
    size_t length = strnlen(path, kMaxReplayPath + 1);
    if (length > static_cast<size_t>(kMaxReplayPath)) return 0;
    if (GetModuleReplayState() != RS_IDLE) return 0;

    // A previous loader that still runs in RS_IDLE is on its way out: asked to stop, or done
    // with its file (a failed load lets go of the file before it sets RS_IDLE), or left by an
    // RS_IDLE the host set while it loaded or played, which it notices within a poll. It is asked
    // to stop (only this thread raises the request) and waited for, so that an open in RS_IDLE
    // does not fail because of it; only a loader kept inside a host call for the whole wait
    // makes the open fail.
    if (Loader::Started()) {
        if (Loader::Running()) {
            if (!StopRequested()) RequestStop();
            WaitForLoaderStop();
            if (loaderHoldsFile_.load(std::memory_order_acquire)) return 0;
            Loader::Wait();
        }
        Loader::Close();
    }

    if (!file.CreateTemp(1)) return 0;
    loaderHoldsFile_.store(true, std::memory_order_release);
    // Before the loader can end the playback and say why; restored when no loader starts.
    const int lastResult = KRepResults::LastPlay();
    KRepResults::PlayStarted();
    std::memcpy(replayPath, path, length);
    replayPath[length] = '\0';
    ResetPlayer();

    // Loading from here on: the host never reads RS_IDLE between a successful open and the end
    // of the load (RS_PLAYING, or RS_IDLE when the file could not be read), and a recording
    // cannot start in between. The loader loads only when it finds this state.
    SetModuleReplayState(RS_PLAY_LOADING);
    if (!Loader::Start(this)) {
        DropTempFile();
        SetModuleReplayState(RS_IDLE);
        // Nothing was played: the host still reads how the last playback ended.
        KRepResults::PlayEnded(lastResult);
        return 0;
    }
    return 1;
}

int K2DPlay::PlayFrame() {
    if (GetModuleReplayState() != RS_PLAYING) return 0;
    if (control == PC_STOP) {
        KRepResults::PlayEnded(PR_STOPPED);
        EndPlayback();
        WaitForLoaderStop();
        control = PC_RUN;
        return 0;
    }
    const uint32_t posted = seekPosted_.load(std::memory_order_relaxed);
    if (posted != seekApplied_) {
        // The loader is preparing the target: nothing is played, no table touched.
        if (seekReady_.load(std::memory_order_acquire) != posted) {
            if (loaderHoldsFile_.load(std::memory_order_acquire)) return 1;
        } else {
            ApplySeek();
        }
        seekApplied_ = posted;
    }
    // The loader lets go of the file only after it has emptied the tables. In RS_PLAYING that
    // happens only when the host forced the state back after the loader had ended: nothing is
    // left to play then.
    if (framesLeft <= 0 || !loaderHoldsFile_.load(std::memory_order_acquire)) {
        // Nothing left: the lead-in played the whole of a last bank, or the bank reached was
        // refused (its reason was set when it was read).
        KRepResults::PlayEnded(PR_FINISHED);
        EndPlayback();
        return 0;
    }

    if (catchUpDue_) {
        catchUpDue_ = false;
        PlayCatchUp();
    }
    for (uint16_t id : frameCursor->second)
        DispatchId(id);
    // Paused, or a stop requested from inside a host call: the same group plays again next time.
    if (control != PC_RUN) return 1;

    ++frameCursor;
    --framesLeft;
    if (framesLeft > 0) return 1;

    // The bank is used up. The other side may still be filling (the read-ahead of bank 2, or the
    // last bank request): never swap onto a bank the loader is writing.
    WaitForBankRequest();
    SwapPlayerBanks(currentBank);
    if (currentBank > BankCount()) {
        KRepResults::PlayEnded(PR_FINISHED);
        EndPlayback();
        return 0;
    }
    frameCursor = curFrames->begin();
    framesLeft = curFrames->GroupCount();
    RequestBank();
    return 1;
}

void K2DPlay::EndPlayback() {
    RequestStop();
    SetModuleReplayState(RS_IDLE);
    // Nothing is left to play; also keeps a later forced RS_PLAYING away from emptied tables.
    framesLeft = 0;
}

void K2DPlay::WaitForLoaderStop() {
    // The stop request wakes the loader; it lets go of the file after emptying the tables and
    // then lowers the stop request, a flag write that wakes this wait. The bound is kept by the
    // clock, so neither a long read nor a late wake-up holds the host beyond it.
    const int64_t deadline = platform::MonotonicMs() + kStopWaitMs;
    for (;;) {
        const uint32_t seen = FlagWrites();
        if (!loaderHoldsFile_.load(std::memory_order_acquire)) return;
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) return;
        WaitForFlagWrite(seen, static_cast<int>(left < kStopPollMs ? left : kStopPollMs));
    }
}

void K2DPlay::WaitForBankRequest() {
    for (;;) {
        const uint32_t seen = FlagWrites();
        if (!BankRequested() || !Loader::Running()) return;
        WaitForFlagWrite(seen, kBankWaitPollMs);
    }
}

void K2DPlay::DispatchId(uint16_t id) {
    if (curCommands == nullptr) return;
    const KRepCommand* command = curCommands->GetById(id);
    if (command == nullptr || command->GetBlock() == nullptr) return;
    KRepDispatch::DispatchCommand(*command, &strings, curPoints, &namedRefs);
}

int K2DPlay::GetGroupCount() {
    if (GetModuleReplayState() != RS_PLAYING) return -1;
    return seekIndex_.GroupCount();
}

int K2DPlay::GetGroupIndex() {
    if (GetModuleReplayState() != RS_PLAYING) return -1;
    if (seekPosted_.load(std::memory_order_relaxed) != seekApplied_)
        return seekTarget_.load(std::memory_order_relaxed);
    const int first = seekIndex_.FirstGroupOf(currentBank);
    if (framesLeft <= 0 || first < 0 || curFrames == nullptr) return -1;
    return first + curFrames->GroupCount() - framesLeft;
}

int K2DPlay::GetGroupTick(int index) {
    if (GetModuleReplayState() != RS_PLAYING) return -1;
    return seekIndex_.Tick(index);
}

int K2DPlay::SeekToGroup(int index) {
    if (GetModuleReplayState() != RS_PLAYING || control == PC_STOP) return 0;
    if (index < 0 || index >= seekIndex_.GroupCount()) return 0;
    if (!loaderHoldsFile_.load(std::memory_order_acquire)) return 0;
    seekTarget_.store(index, std::memory_order_relaxed);
    // The release orders the target and everything PlayFrame did to the tables before the
    // loader's look at them.
    seekPosted_.store(seekPosted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    WakeWorker();
    return 1;
}

void K2DPlay::ApplySeek() {
    currentBank = seekPlan_.bank;
    const int groups = curFrames->GroupCount();
    const int position = seekPlan_.position < groups ? seekPlan_.position : groups;
    frameCursor = curFrames->begin();
    for (int i = 0; i < position; ++i)
        ++frameCursor;
    framesLeft = groups - position;
    catchUpDue_ = framesLeft > 0;
}

void K2DPlay::PlayCatchUp() {
    // What a recording resumed at the target would have put first: the camera, the lead-in's
    // resources and named lists (each type-12 call handed the buffer bytes it was handed then),
    // the mode and the minimap.
    const KRepCommand* const* latest = seekPlan_.latest;
    uint8_t* buffer = KRepDispatch::DrawListBuffer();
    if (latest[0] != nullptr)
        KRepDispatch::DispatchCommand(*latest[0], &strings, curPoints, &namedRefs);
    for (const KRepSeekIndex::LeadInCall& call : seekIndex_.LeadInCalls()) {
        if (!call.list.empty()) std::memcpy(buffer, call.list.data(), call.list.size());
        KRepDispatch::DispatchCommand(call.command.Record(), &strings, curPoints, &namedRefs,
                                      false);
    }
    for (int i = 1; i < KRepSeekIndex::kStateTypes; ++i)
        if (latest[i] != nullptr)
            KRepDispatch::DispatchCommand(*latest[i], &strings, curPoints, &namedRefs);
    if (!seekBuffer_.empty()) std::memcpy(buffer, seekBuffer_.data(), seekBuffer_.size());
}

// ---- loader thread ---------------------------------------------------------------------------

void K2DPlay::LoaderMain() {
    bool loaded = false;
    for (;;) {
        // Woken by the stop and bank requests; the timeout notices a state set from outside.
        const uint32_t seen = FlagWrites();
        if (StopRequested()) {
            StopPath();
            return;
        }
        int state = GetModuleReplayState();
        if (!loaded) {
            // The load runs once, on the first look, in the RS_PLAY_LOADING that OpenReplay set.
            // Any other state was set by the host in between (SetReplayState): the playback
            // gives way without touching the state.
            if (state != RS_PLAY_LOADING) {
                StopPath();
                return;
            }
            loaded = true;
            if (!Load()) return;
            continue;
        }
        // Only EndPlayback ends a playback, and it raises the stop request first. An RS_IDLE
        // without it was set from outside (SetReplayState): loading again would refill the
        // tables PlayFrame plays from, so the playback ends instead. Any other state is left to
        // the host; bank requests are served in it as in RS_PLAYING.
        if (state == RS_IDLE) {
            StopPath();
            return;
        }
        if (BankRequested()) {
            ServeBankRequest();
        } else if (SeekRequested()) {
            ServeSeek();
        } else {
            WaitForFlagWrite(seen, kLoaderPollMs);
        }
    }
}

bool K2DPlay::Load() {
    file.SetStopCheck([this] { return StopAsked(); });
    // Bank 1 is decoded from the unpacked bytes as they inflate, on the unpack's helper thread,
    // into the A tables and a budget of its own (the loader takes that budget over below, after
    // the tables, as if it had read the bank last). The helper asks for the stop without the
    // loader's test hook, which stands for the loader thread alone.
    earlyBank_ = false;
    earlyLongestList_ = -1;
    earlyBudget_ = KRepBudget(budget_.Limit() - budget_.Used());
    seekOffsets_.Clear();
    const auto decodeBankOne = [this](IFile* arriving) {
        KYQRFile early;
        early.SetReadSource(arriving);
        early.SetStopCheck([this] { return stopAsked_.load(std::memory_order_acquire); });
        early.ReadHeader();
        if (early.CheckMagic() == 0 || early.Header().BankCount() < 1) return;
        const int delay = g_bankReadDelayMs.load();
        if (delay > 0) platform::SleepMs(delay);
        early.SetReadObserver(&seekOffsets_);
        // The seek index covers a last bank by its longest list, taken as each block is read
        // (a walk over every block afterwards would keep the load waiting for it).
        seekOffsets_.FollowLongestList(&commandsA, KRepDispatch::kDrawListBufferSize);
        earlyBank_ = early.ReadBank(&commandsA, &framesA, 1, &earlyBudget_, &arenas_[0]) &&
                     !earlyBudget_.Exceeded();
        if (earlyBank_ && early.Header().BankCount() == 1) {
            earlyLongestList_ = seekOffsets_.LongestList();
            if (earlyLongestList_ < 0)
                earlyLongestList_ =
                    KRepSeekIndex::LongestListOf(commandsA, KRepDispatch::kDrawListBufferSize);
        }
        seekOffsets_.FollowLongestList(nullptr, 0);
    };
    // The header, the tables and the first banks are read from the unpacked bytes in memory
    // while the file is still being written from them (a file that fits the image).
    const KRepUnpackEnd unpacked =
        file.UnpackReplayHeld(replayPath, file.StopCheck(), decodeBankOne);
    // A stop request: the loop takes the stop path next.
    if (unpacked == KRepUnpackEnd::kStopped || StopAsked()) return true;
    if (unpacked == KRepUnpackEnd::kTooLarge) return FailLoad(PR_OVER_BUDGET);
    if (unpacked == KRepUnpackEnd::kNoInput || unpacked == KRepUnpackEnd::kNotReplay)
        return FailLoad(PR_NOT_REPLAY);
    // The data ended before every section the header names (a replay cut short, a section or a
    // count that reaches past the end), or zlib rejected it: the tables could be read only in
    // part, and a playback of them would pass for a whole one.
    if (unpacked == KRepUnpackEnd::kInputEnded || unpacked == KRepUnpackEnd::kDamaged)
        return FailLoad(PR_DAMAGED);
    file.ReadHeader();
    headerCopy = file.HeaderCopy();
    if (file.CheckMagic() == 0) return FailLoad(PR_DAMAGED);
    // A bank 1 whose every read succeeded read the bytes of the complete file and met its
    // bounds (KRepImageFollower.h); anything else it left is emptied and bank 1 read again.
    if (!earlyBank_) {
        earlyLongestList_ = -1;
        commandsA.Clear();
        framesA.Clear();
        arenas_[0].Reset();
        seekOffsets_.Clear();
    }
    ReadPointsCharged(&pointsA, 0);
    file.ReadNamedRefs(&namedRefs, &budget_);
    file.ReadStrings(&strings, &budget_);
    if (earlyBank_) {
        // The charge of its entries, taken whole: refused exactly when reading them one by one
        // after the tables would have been refused.
        bankOf_[0] = 1;
        if (budget_.Take(earlyBudget_.Used())) {
            bankCharge_[0] = earlyBudget_.Used();
        } else if (!StopAsked()) {
            KRepResults::PlayEnded(PR_OVER_BUDGET);
            ClearBankCharged(&commandsA, &framesA);
        }
    } else {
        // The seek index learns where bank 1's minimaps lie (its later banks are read for it).
        file.SetReadObserver(&seekOffsets_);
        ReadBankCharged(&commandsA, &framesA, 1);
        file.SetReadObserver(nullptr);
    }
    if (StopAsked()) return true;
    if (budget_.Exceeded()) return FailLoad(PR_OVER_BUDGET);
    frameCursor = framesA.begin();
    framesLeft = framesA.GroupCount();

    seekIndex_.SetOpeningBuffer(KRepDispatch::DrawListBuffer());
    LeadIn();
    // Release may ask for a stop during the lead-in: the loop takes the stop path next.
    if (StopAsked()) return true;
    seekIndex_.SetLeadInStop(framesA.GroupCount() - framesLeft);
    const bool indexed = BuildSeekIndex();
    if (StopAsked()) return true;
    if (!indexed) return FailLoad(PR_OVER_BUDGET);

    // The read-ahead of bank 2 and point table 1 counts as a bank request, so the first swap in
    // PlayFrame waits for it like for any other.
    RequestBank();
    SetModuleReplayState(RS_PLAYING);
    platform::SleepMs(kLoaderPollMs);
    // Every later read (the read-ahead, the banks after it, a seek's blocks) reads the file. A
    // write that failed leaves the file short, and those reads then fail as on any short file.
    file.FinishUnpackWrites();
    ReadBankCharged(&commandsB, &framesB, 2);
    ReadPointsCharged(&pointsB, 1);
    BankServed();
    return true;
}

bool K2DPlay::FailLoad(int result) {
    KRepResults::PlayEnded(result);
    ReleaseTables();
    // The file first: a host that reads RS_IDLE may open the next replay at once, and
    // OpenReplay refuses while this loader still holds its file.
    DropTempFile();
    SetModuleReplayState(RS_IDLE);
    return false;
}

void K2DPlay::SetBudgetForTesting(int64_t bytes) {
    g_budgetForTesting.store(bytes);
}

void K2DPlay::SetStopCheckHookForTesting(StopCheckHook hook) {
    g_stopCheckHook.store(hook, std::memory_order_release);
}

bool K2DPlay::StopAsked() const {
    const bool asked = stopAsked_.load(std::memory_order_acquire);
    if (const StopCheckHook hook = g_stopCheckHook.load(std::memory_order_acquire)) hook(asked);
    return asked;
}

void K2DPlay::SetBankReadDelayForTesting(int milliseconds) {
    g_bankReadDelayMs.store(milliseconds);
}

void K2DPlay::ReadBankCharged(KRepCommandDict* commands, KRepFrameMap* frames, int bank) {
    const int delay = g_bankReadDelayMs.load();
    if (delay > 0) platform::SleepMs(delay);
    const int side = commands == &commandsA ? 0 : 1;
    const int64_t before = budget_.Used();
    if (bank > 0 && bank <= 255)
        file.ReadBank(commands, frames, static_cast<uint8_t>(bank), &budget_, &arenas_[side]);
    bankCharge_[side] += budget_.Used() - before;
    bankOf_[side] = bank;
    if (budget_.Exceeded() && !StopAsked()) {
        // The playback cannot hold this bank: it plays up to it and ends there.
        KRepResults::PlayEnded(PR_OVER_BUDGET);
        ClearBankCharged(commands, frames);
    }
}

void K2DPlay::ReadPointsCharged(KRepPointDict* points, int table) {
    const int side = points == &pointsA ? 0 : 1;
    const int64_t before = budget_.Used();
    if (table >= 0 && table <= 255) file.ReadPoints(points, static_cast<uint8_t>(table), &budget_);
    pointCharge_[side] += budget_.Used() - before;
    pointTableOf_[side] = table;
}

void K2DPlay::ClearBankCharged(KRepCommandDict* commands, KRepFrameMap* frames) {
    const int side = commands == &commandsA ? 0 : 1;
    budget_.Give(bankCharge_[side]);
    bankCharge_[side] = 0;
    bankOf_[side] = 0;
    commands->Clear();
    frames->Clear();
    arenas_[side].Reset();
}

void K2DPlay::ClearPointsCharged(KRepPointDict* points) {
    const int side = points == &pointsA ? 0 : 1;
    budget_.Give(pointCharge_[side]);
    pointCharge_[side] = 0;
    pointTableOf_[side] = -1;
    points->Clear();
}

void K2DPlay::LeadIn() {
    // Bank 1 up to its first command of type 11, 13 or 14; that group stays at the cursor and
    // is played again, from its first id, by the first PlayFrame.
    while (framesLeft > 0 && frameCursor != curFrames->end()) {
        for (uint16_t id : frameCursor->second) {
            const KRepCommand* command = curCommands->GetById(id);
            if (command == nullptr) continue;
            if (IsLeadInStop(command->GetType())) return;
            // No host call once a stop was asked for: Release may be waiting.
            if (StopAsked()) return;
            DispatchId(id);
            seekIndex_.AddLeadInCall(*command, KRepDispatch::DrawListBuffer());
        }
        ++frameCursor;
        --framesLeft;
    }
}

bool K2DPlay::BuildSeekIndex() {
    seekBuffer_.assign(KRepDispatch::kDrawListBufferSize, 0);
    KRepSeekIndex::Walk walk;
    walk.buffer = seekBuffer_.data();
    walk.capacity = static_cast<int>(seekBuffer_.size());
    seekIndex_.StartWalkAt(0, &walk);
    const auto stop = [this] { return StopAsked(); };
    // The scratch reads of banks 2.. and of their point tables go into the B side, which the
    // read-ahead of bank 2 fills afterwards; they may use what the playback has left.
    int64_t pointsBytes = 0;
    int scratchTable = -1;
    bool fits = true;
    for (int bank = 1; bank <= BankCount() && bank <= 255; ++bank) {
        KRepCommandDict* commands = &commandsA;
        KRepFrameMap* frames = &framesA;
        KRepPointDict* points = &pointsA;
        if (bank > 1) {
            const int64_t room = budget_.Limit() - budget_.Used() - seekIndex_.HeapBytes();
            const int table = (bank - 1) / 3;
            if (table > 0 && table != scratchTable) {
                pointsB.Clear();
                KRepBudget pointBudget(room);
                file.ReadPoints(&pointsB, static_cast<uint8_t>(table), &pointBudget);
                pointsBytes = pointBudget.Used();
                scratchTable = table;
                if (pointBudget.Exceeded()) break;
            }
            if (table > 0) points = &pointsB;
            KRepBudget scratch(room - pointsBytes);
            commands = &commandsB;
            frames = &framesB;
            seekOffsets_.Clear();
            file.SetReadObserver(&seekOffsets_);
            file.ReadBank(commands, frames, static_cast<uint8_t>(bank), &scratch, &arenas_[1]);
            file.SetReadObserver(nullptr);
            // A bank that does not fit cannot be played either: the index ends before it.
            if (scratch.Exceeded()) break;
        }
        if (StopAsked()) break;
        fits = seekIndex_.AddBank(*frames, walk);
        if (fits && bank < BankCount() && bank < 255) {
            fits = seekIndex_.WalkBank(bank, frames->GroupCount(), *frames, commands, &strings,
                                       points, &namedRefs, &walk, stop) &&
                   seekIndex_.KeepLatest(&walk, seekOffsets_);
        } else if (fits && bank == 1 && earlyLongestList_ >= 0 &&
                   walk.capacity == KRepDispatch::kDrawListBufferSize) {
            KRepSeekIndex::CoverLastBankWith(earlyLongestList_, &walk);
        } else if (fits) {
            KRepSeekIndex::CoverLastBank(*commands, &walk);
        }
        if (bank > 1) {
            commandsB.Clear();
            framesB.Clear();
            arenas_[1].Reset();
        }
        if (!fits) break;
    }
    commandsB.Clear();
    framesB.Clear();
    arenas_[1].Reset();
    pointsB.Clear();
    if (!fits) return false;
    // Lists shorter than the buffer leave its end alone for the whole playback: a seek restores
    // only the part any list reaches.
    seekIndex_.KeepOpeningUpTo(walk.highWater);
    seekBuffer_.resize(static_cast<size_t>(seekIndex_.BufferBytes()));
    seekBuffer_.shrink_to_fit();
    seekCharge_ = seekIndex_.HeapBytes() + static_cast<int64_t>(seekBuffer_.capacity());
    return budget_.Take(seekCharge_);
}

void K2DPlay::ServeSeek() {
    const uint32_t generation = seekPosted_.load(std::memory_order_acquire);
    seekServed_ = generation;
    int bank = 0;
    int position = 0;
    if (!seekIndex_.Locate(seekTarget_.load(std::memory_order_relaxed), &bank, &position)) return;
    const auto stop = [this] { return StopAsked(); };

    // The target's bank into the current tables. PlayFrame touches none of them until the seek
    // is published, so the loader may also exchange the pointers of a pair.
    const int current = SideOf(curCommands, &commandsA);
    if (bankOf_[current] != bank) {
        if (bankOf_[1 - current] == bank) {
            std::swap(curCommands, otherCommands);
            std::swap(curFrames, otherFrames);
        } else {
            ClearBankCharged(curCommands, curFrames);
            ReadBankCharged(curCommands, curFrames, bank);
        }
    }
    // Banks 3t+1..3t+3 play with point table t current and table t + 1 behind otherPoints.
    const int table = (bank - 1) / 3;
    const int currentPoints = SideOf(curPoints, &pointsA);
    if (pointTableOf_[currentPoints] != table) {
        if (pointTableOf_[1 - currentPoints] == table) {
            std::swap(curPoints, otherPoints);
        } else {
            ClearPointsCharged(curPoints);
            ReadPointsCharged(curPoints, table);
        }
    }
    if (StopAsked()) return;

    KRepSeekIndex::Walk walk;
    walk.buffer = seekBuffer_.data();
    walk.capacity = static_cast<int>(seekBuffer_.size());
    // A checkpoint that cannot be unpacked (no memory) leaves the walk at the opening buffer:
    // the seek still goes where it was asked to.
    seekIndex_.StartWalkAt(bank, &walk);
    if (!seekIndex_.WalkBank(bank, position, *curFrames, curCommands, &strings, curPoints,
                             &namedRefs, &walk, stop))
        return;
    // A latest minimap of an earlier bank is read from where its entry lies.
    for (int i = 0; i < KRepSeekIndex::kStateTypes; ++i) {
        seekBlocks_[i] = KRepOwnedCommand();
        if (walk.latest[i] != nullptr || walk.kept[i] < 0) continue;
        const KRepSeekIndex::KeptCommand& kept = seekIndex_.Kept(walk.kept[i]);
        seekBlocks_[i] = KRepOwnedCommand::Allocate(kept.type, kept.size);
        if (seekBlocks_[i].HasBlock() &&
            file.ReadCommandBlockAt(kept.entryAt, kept.size, seekBlocks_[i].Block()))
            walk.latest[i] = &seekBlocks_[i].Record();
    }
    seekPlan_.bank = bank;
    seekPlan_.position = position;
    std::copy(walk.latest, walk.latest + KRepSeekIndex::kStateTypes, seekPlan_.latest);

    // Published with the bank request raised: the first swap after the target waits for the
    // read-ahead below, as after the load.
    RequestBank();
    seekReady_.store(generation, std::memory_order_release);
    if (bankOf_[SideOf(otherCommands, &commandsA)] != bank + 1) {
        ClearBankCharged(otherCommands, otherFrames);
        ReadBankCharged(otherCommands, otherFrames, bank + 1);
    }
    if (pointTableOf_[SideOf(otherPoints, &pointsA)] != table + 1) {
        ClearPointsCharged(otherPoints);
        ReadPointsCharged(otherPoints, table + 1);
    }
    BankServed();
}

void K2DPlay::ServeBankRequest() {
    // PlayFrame has swapped, so currentBank is the bank just made current and the other side
    // receives the one after it. Bank numbers are 1..127 in any file; a larger one reads nothing.
    ClearBankCharged(otherCommands, otherFrames);
    ReadBankCharged(otherCommands, otherFrames, currentBank + 1);
    if (PlayerSwapsPointTables(currentBank)) {
        // The point tables were exchanged at this swap: the other side receives the table of
        // the three banks after the ones the current table serves.
        ClearPointsCharged(otherPoints);
        ReadPointsCharged(otherPoints, KRepHeader::PointTableOfBank(currentBank) + 1);
    }
    BankServed();
}

void K2DPlay::StopPath() {
    KRepResults::PlayEnded(PR_STOPPED);
    ReleaseTables();
    // EndPlayback has set RS_IDLE already; this makes sure of it, but never takes the state
    // from an activity that is not a playback.
    int state = GetModuleReplayState();
    if (state == RS_PLAYING || state == RS_PLAY_LOADING) SetModuleReplayState(RS_IDLE);
    DropTempFile();
    // Lowered last: a raised stop request tells OpenReplay that this thread is winding down.
    StopServed();
    BankServed();
}

void K2DPlay::DropTempFile() {
    // The file is removed: what is not written yet need not be.
    file.AbandonUnpackWrites();
    file.Close();
    file.RemoveTemp();
    loaderHoldsFile_.store(false, std::memory_order_release);
}

void K2DPlay::ReleaseTables() {
    strings.Clear();
    pointsA.Clear();
    pointsB.Clear();
    namedRefs.Clear();
    commandsA.Clear();
    commandsB.Clear();
    framesA.Clear();
    framesB.Clear();
    // Up to KRepBlockArena::kKeptBytes of each side stay for the next playback.
    arenas_[0].Trim();
    arenas_[1].Trim();
    bankOf_[0] = bankOf_[1] = 0;
    pointTableOf_[0] = pointTableOf_[1] = -1;
    seekIndex_.Clear();
    std::vector<uint8_t>().swap(seekBuffer_);
    for (KRepOwnedCommand& block : seekBlocks_)
        block = KRepOwnedCommand();
    NullPointers();
}

}  // namespace yq
