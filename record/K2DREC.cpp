#include "record/K2DREC.h"

#include <cstring>
#include <new>
#include <utility>

#include "IYQReplay.h"
#include "core/KRepResults.h"
#include "core/ReplayState.h"
#include "file/KRepHeader.h"
#include "model/KRepCommandLayout.h"
#include "platform/KLockGuard.h"
#include "platform/System.h"

namespace yq {

namespace {

// Module-wide state of the recorder; it belongs to the host's thread.
K2DREC* g_recorder = nullptr;
// Tick of the latest capture call that passed the first checks; keys the snapshot's group.
int32_t g_lastTick = 1;

}  // namespace

IREC* GetRecorder() {
    if (g_recorder == nullptr) g_recorder = new (std::nothrow) K2DREC();
    return g_recorder;
}

bool RecorderWriterRunning() {
    return KRepRecordWriter::Running();
}

K2DREC::K2DREC()
    : keepType12(0),
      keepType1(1),
      captureType11(1),
      swapCount(0),
      tables_(strings, namedRefs, journal_),
      encoder_(tables_),
      builder_(tables_, encoder_),
      writer_(*this, swapCount, journal_, kMaxBankCommands),
      fillGroup_(-1),
      fillCount_(0) {
    // The banks' command blocks are cut from arenas of their tables (as are those of the
    // banks the writer's queue adds): capture allocates nothing per command. A chunk's pages
    // are made resident when the arena takes it, in one system call rather than a page fault
    // at capture's first write to each of them.
    commandsA.KeepKeysInArena(&platform::PopulateForWrite);
    commandsB.KeepKeysInArena(&platform::PopulateForWrite);
    kept17.Clear();
    kept20.Clear();
    kept21.Clear();
    ResetRecorder();
}

// Releases no blocks: Release has emptied the snapshot and the tables before it deletes.
K2DREC::~K2DREC() = default;

// ---------------------------------------------------------------------------------------------
// Object, options, reset, release

void K2DREC::ResetRecorder() {
    encoder_.Clear();
    writer_.ClearFinalPath();
    // No writer runs here: Start has waited for the previous one.
    ResetBanks();
    writer_.ResetQueue();
    captureType11 = 1;
    keepType12 = 0;
    keepType1 = 1;
    ResetPointTables();
    strings.Clear();
    namedRefs.Clear();
    swapCount = 0;
    fillGroup_ = -1;
    fillCount_ = 0;
    notes_ = 0;
    // A new recording: every remembered call is of tables emptied above.
    callMemo_.Clear();
    ++bankSerial_;
}

void K2DREC::ClearRecorder() {
    strings.Clear();
    namedRefs.Clear();
    pointsA.Clear();
    pointsB.Clear();
    commandsA.Clear();
    commandsB.Clear();
    ReleaseKept(12);
    ReleaseKept(1);
    kept17.Release();
    kept20.Release();
    kept21.Release();
    framesA.Clear();
    framesB.Clear();
    writer_.ResetQueue();
    callMemo_.Clear();
    ++bankSerial_;
    file.Close();
}

void K2DREC::Note(int note) {
    if ((notes_ & note) == note) return;
    notes_ |= note;
    KRepResults::RecordNoted(note);
}

void K2DREC::SetOption(int option, int value) {
    KRepCaptureGate::Controlling control(gate_);
    if (option == 11) {
        captureType11 = value;
        return;
    }
    if (GetModuleReplayState() != RS_IDLE) return;
    if (option == kOptionWaitingBanks) {
        writer_.SetMaxWaiting(value);
    } else if (option == 1) {
        keepType1 = value;
    } else if (option == 12) {
        keepType12 = value;
        if (value != 0) ReleaseKept(12);
    }
}

void K2DREC::ReleaseKept(int type) {
    std::vector<KRepCommand>& list = type == 1 ? kept1List : kept12List;
    for (KRepCommand& command : list)
        command.Release();
    list.clear();
    (type == 1 ? kept1Values_ : kept12Values_).clear();
}

void K2DREC::Release() {
    // The writer uses this object until it has finished; a recording still running is
    // completed into its temporary file, which then stays as the recording's only copy.
    EndWriter(KRepRecordWriter::kFinishKeepTemp);
    ClearRecorder();
    if (g_recorder == this) g_recorder = nullptr;
    delete this;
}

void K2DREC::EndWriter(int finish) {
    if (!KRepRecordWriter::Started()) return;
    if (KRepRecordWriter::Running() && writer_.FinishRequested() == 0) {
        const int state = GetModuleReplayState();
        if (state == RS_RECORDING || state == RS_REC_PAUSED) {
            // As a stop: the recording ends, so the swap hands over the point table too.
            SetModuleReplayState(RS_REC_STOPPING);
            journal_.Stop(g_lastTick);
            SwapBanks(kEnding);
        }
        // Otherwise the writer has already finished and is returning, or it was left without a
        // recording (the host changed the state behind the recorder's back); either way this
        // ends its loop.
        writer_.RequestFinish(finish);
    }
    KRepRecordWriter::WaitAndClose();
    // A writer that had already lowered the finish request on its way out never saw the raise
    // above; an ended writer leaves it at 0 as a finished one does.
    writer_.RequestFinish(0);
}

// ---------------------------------------------------------------------------------------------
// Recording control

void K2DREC::Start(const char* text, int value) {
    KRepCaptureGate::Controlling control(gate_);
    const int state = GetModuleReplayState();
    if (state != RS_IDLE) {
        if (state == RS_REC_PAUSED) {
            EmitSnapshot();
            SetModuleReplayState(RS_RECORDING);
        }
        return;
    }
    // The previous writer sets RS_IDLE as its last action and may still be returning. It is
    // ended before the file object is touched again.
    EndWriter(KRepRecordWriter::kFinishKeepTemp);
    file.Close();
    if (!file.CreateTemp(0)) return;
    ResetRecorder();
    KRepResults::RecordStarted();
    // The core's banks get their full room now rather than by growing while capture fills
    // them (rebuilding a half-full index of 32,768 commands takes a good part of a
    // millisecond); the banks the writer's queue adds get it when they are made.
    commandsA.Reserve(kMaxBankCommands);
    commandsB.Reserve(kMaxBankCommands);
    // The journal starts with what the header will hold; without it the recording goes on,
    // only not recoverable.
    KRepHeader head;
    head.SetMagic();
    head.SetVersion(KRepHeader::kCurrentVersion);
    head.SetText(text != nullptr ? text : "");
    head.SetValue(value);
    journal_.Begin(file.TempPath(), head, file.CaptureMark());
    if (!writer_.Start()) {
        // Without a writer nothing could ever finish the file: stay idle, leave nothing behind.
        journal_.Finish(true);
        file.Close();
        file.RemoveTemp();
        return;
    }
    SetModuleReplayState(RS_RECORDING);
    // The header's magic and version are set together with the text, so a null text is
    // recorded as an empty one rather than leaving a file without magic.
    file.SetHeaderInfo(text != nullptr ? text : "", value);
    EmitSnapshot();
}

void K2DREC::Pause() {
    KRepCaptureGate::Controlling control(gate_);
    if (GetModuleReplayState() == RS_RECORDING) SetModuleReplayState(RS_REC_PAUSED);
}

int K2DREC::Stop(const char* path) {
    KRepCaptureGate::Controlling control(gate_);
    if (GetModuleReplayState() != RS_RECORDING) return 0;
    if (path == nullptr) return 0;
    // A path that does not fit is refused and the recording goes on.
    if (strnlen(path, KRepRecordWriter::kFinalPathSize) >=
        static_cast<size_t>(KRepRecordWriter::kFinalPathSize))
        return 0;
    // The writer packs into this folder once the stop is accepted. When it cannot (a folder
    // that is missing or read-only, an empty path, a path that names a folder or a device), the
    // stop is refused and the recording goes on, instead of ending in a packed file that never
    // appears.
    if (path[0] == '\0' || platform::GetPathKind(path) == platform::PathKind::kOther ||
        !platform::CanWriteFolderOf(path))
        return 0;
    // Without a writer nobody would finish the file and the state would never leave
    // RS_REC_STOPPING.
    if (!KRepRecordWriter::Running()) return 0;
    SetModuleReplayState(RS_REC_STOPPING);
    writer_.SetFinalPath(path);
    journal_.Stop(g_lastTick);
    SwapBanks(kEnding);
    writer_.RequestFinish(KRepRecordWriter::kFinishAndPack);
    return 1;
}

bool K2DREC::SwapBanks(bool ending) {
    bool waited = false;
    if (!writer_.Swap(ending, &waited)) return false;
    // The stop's own hand-over is no capture call: only a capture that waited is noted.
    if (waited && !ending) Note(YQ_RECORD_NOTE_WAITED);
    fillGroup_ = -1;
    ++bankSerial_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Capture

void K2DREC::Capture(int tick, int type, const char* format, va_list args) {
    if (tick < 0 || static_cast<unsigned>(type) > static_cast<unsigned>(command_layout::kLastType))
        return;
    KRepCaptureGate::Capturing capturing(gate_);
    const int state = GetModuleReplayState();
    if (state == RS_PLAYING) return;
    g_lastTick = tick;
    const bool record = state == RS_RECORDING;
    if (record) writer_.NoteCaptureCall();
    if (record && journal_.GroupStart(tick, KRepFrameMap::GroupOf(tick))) writer_.KeepJournalPace();
    // Two ticks in three of the sampled types end here, before any block is begun (and before
    // the snapshot is asked: it keeps no sampled-out call either).
    if (SampledOut(type, tick)) return;
    CaptureCall(tick, type, format, args, state);
}

void K2DREC::CaptureCall(int tick, int type, const char* format, va_list args, int state) {
    const bool record = state == RS_RECORDING;
    // The snapshot and the recording see the same arguments and the same table ids, so the
    // block is built once (the argument list is walked once) and used by both.
    const bool keep = format != nullptr && KeepsType(type);
    if (!keep && !record) return;
    // The memo answers only calls that are recorded and not kept (a kept call needs its block;
    // types 20 and 21 are not kept while recording).
    const bool memoOpen = record && (!keep || type == 20 || type == 21);
    const uint32_t refusals = tables_.Refusals();
    const Built built =
        BuildBlock(tick, type, format, args, state, memoOpen ? &callMemo_ : nullptr);
    if (record && tables_.Refusals() != refusals) Note(YQ_RECORD_NOTE_TABLE_FULL);
    if (built.memoHit != 0) {
        ListId(built.group, built.memoHit);
        return;
    }
    if (built.size == 0) return;
    if (keep) KeepBuilt(type, built.size, state);
    if (!record) return;
    const KRepCommand command = BuiltCommand(type);
    uint16_t listed = 0;
    bool added = false;
    const uint32_t serial = bankSerial_;
    ListCommand(
        built.group, command, [&] { return KRepOwnedCommand::CopyOf(command); }, &listed, &added);
    // Not across a hand-over this call caused: the id belongs to the bank handed over.
    const KRepCallMemo::Call* call = memoOpen ? builder_.MemoCall() : nullptr;
    if (call != nullptr && listed != 0 && serial == bankSerial_) {
        // The bank's own copy of the block (the built one is scratch), which holds the call's
        // bytes when the block carries them as they are.
        const int bytesAt = builder_.MemoBytesInBlock();
        const KRepCommand* held = bytesAt >= 0 ? curCommands->KeyById(listed) : nullptr;
        const uint8_t* inBank =
            held != nullptr && held->GetBlock() != nullptr ? held->GetBlock() + bytesAt : nullptr;
        callMemo_.Remember(*call, listed, serial, added, inBank);
    }
}

void K2DREC::CaptureSnapshot(int tick, int type, const char* format, va_list args) {
    KRepCaptureGate::Capturing capturing(gate_);
    const int state = GetModuleReplayState();
    if (tick < 0 || type < 0 || format == nullptr || state == RS_PLAYING) return;
    if (!KeepsType(type)) return;
    const Built built = BuildBlock(tick, type, format, args, state, nullptr);
    if (built.size != 0) KeepBuilt(type, built.size, state);
}

bool K2DREC::KeepsType(int type) const {
    switch (type) {
        case 1:
            return keepType1 != 0;
        case 12:
            return keepType12 != 0;
        case 17:
        case 20:
        case 21:
            // Types 20 and 21 are built while recording too (the type-20 handler sets the
            // capture mark) but not kept then: KeepBuilt.
            return true;
        default:
            return false;
    }
}

void K2DREC::KeepBuilt(int type, int size, int state) {
    switch (type) {
        case 1:
        case 12: {
            // Every call is appended, equal or not, with the values behind its ids (the tables
            // it was built with are emptied when a new recording starts).
            KRepKeptValues values;
            if (!values.Take(type, builder_.Block(), size, strings, namedRefs, *curPoints)) return;
            KRepCommand copy;
            if (!copy.Allocate(type, size)) return;
            std::memcpy(copy.GetBlock(), builder_.Block(), static_cast<size_t>(size));
            (type == 1 ? kept1List : kept12List).push_back(copy);
            (type == 1 ? kept1Values_ : kept12Values_).push_back(std::move(values));
            return;
        }
        case 17:
            ReplaceKept(&kept17, type);
            return;
        case 20:
        case 21:
            // While recording the frame groups carry them already.
            if (state == RS_RECORDING) return;
            ReplaceKept(type == 20 ? &kept20 : &kept21, type);
            return;
        default:
            return;
    }
}

void K2DREC::ReplaceKept(KRepCommand* kept, int type) {
    const KRepCommand built = BuiltCommand(type);
    if (KRepCommand::Equals(built, *kept)) return;
    KRepCommand copy;
    if (!copy.CopyFrom(&built)) return;
    kept->Release();
    *kept = copy;
}

K2DREC::Built K2DREC::BuildBlock(int tick, int type, const char* format, va_list args, int state,
                                 const KRepCallMemo* memo) {
    Built built;
    built.group = tick - tick % 3;
    if (SampledOut(type, tick)) return built;
    if (type == 11 && captureType11 == 0) return built;
    // The type-20 handler marks the header first thing, before it looks at the format: a
    // recorded call without one still counts (a kept call never gets here without a format).
    if (type == 20) {
        file.SetCaptureMark(KRepHeader::kCaptureMarkSeen);
        journal_.Mark(KRepHeader::kCaptureMarkSeen);
    }
    // While the writer finishes a file it reads the string and named-reference tables.
    platform::KLockGuard guard(state == RS_REC_STOPPING ? &writer_.TablesLock() : nullptr);
    built.size = builder_.Build(type, format, args, curPoints, memo, bankSerial_);
    built.memoHit = builder_.MemoHit();
    return built;
}

// ---------------------------------------------------------------------------------------------
// Banks and frame groups

void K2DREC::AddToFrame(int group, KRepOwnedCommand command) {
    if (!command.HasBlock()) return;
    const KRepCommand record = command.Record();
    ListCommand(group, record, [&] { return std::move(command); });
}

bool K2DREC::GroupHasRoom(int32_t group) {
    // Capture lists into one group for a whole frame group of ticks, so its id count is looked
    // up once per group and then counted here.
    if (group != fillGroup_) {
        fillGroup_ = group;
        fillCount_ = curFrames->IdCount(group);
    }
    return fillCount_ < KRepFrameMap::kMaxIds;
}

template <class Take>
void K2DREC::ListCommand(int32_t group, const KRepCommand& command, Take take, uint16_t* listed,
                         bool* added) {
    if (listed != nullptr) *listed = 0;
    if (added != nullptr) *added = false;
    if (command.GetBlock() == nullptr) return;
    // A full frame group takes no more ids; the command is dropped before it is interned, so
    // the bank holds nothing that no group lists.
    if (!GroupHasRoom(group)) {
        Note(YQ_RECORD_NOTE_GROUP_FULL);
        return;
    }
    uint16_t id = 0;
    // A command the bank holds costs one lookup and no allocation. Only the last bank a file
    // can hold stays current when full (no swap): it takes no new commands.
    if (tables_.InternCommand(*curCommands, command, take, kMaxBankCommands, &id) &&
        added != nullptr)
        *added = true;
    if (id == 0) {
        // Only the last bank refuses a well-formed block: it stays current when full.
        Note(YQ_RECORD_NOTE_LAST_BANK_FULL);
        return;
    }
    if (listed != nullptr) *listed = id;
    ListId(group, id);
}

bool K2DREC::ListId(int32_t group, uint16_t id) {
    if (!GroupHasRoom(group)) {
        Note(YQ_RECORD_NOTE_GROUP_FULL);
        return false;
    }
    if (curFrames->Append(group, id)) {
        ++fillCount_;
        journal_.Append(group, id);
    }
    // The command with the bank's last id stays in the bank handed over. Bank kMaxBanks is
    // never handed over by capture: Stop hands it over as the file's last bank.
    if (id >= kMaxBankCommands && swapCount < kMaxBanks - 1 && SwapBanks(kGoingOn))
        journal_.BankSwap(swapCount, RecorderSwapsPointTables(swapCount, kGoingOn), strings,
                          namedRefs, *curPoints);
    return true;
}

void K2DREC::EmitSnapshot() {
    // Keyed by the last tick as it is, not rounded to its frame group.
    const int32_t group = g_lastTick;
    const auto copy = [](const KRepCommand& command) {
        return [&command] { return KRepOwnedCommand::CopyOf(command); };
    };
    if (kept17.GetBlock() == nullptr) return;
    journal_.GroupStart(g_lastTick, group);
    ListCommand(group, kept17, copy(kept17));
    const auto listAnew = [&](const std::vector<KRepCommand>& list,
                              const std::vector<KRepKeptValues>& values) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (values[i].InternInto(list[i].GetBlock(), tables_, *curPoints)) {
                ListCommand(group, list[i], copy(list[i]));
            } else {
                Note(YQ_RECORD_NOTE_TABLE_FULL);
            }
        }
    };
    listAnew(kept1List, kept1Values_);
    listAnew(kept12List, kept12Values_);
    if (kept20.GetBlock() == nullptr) return;
    ListCommand(group, kept20, copy(kept20));
    if (kept21.GetBlock() != nullptr) ListCommand(group, kept21, copy(kept21));
}

// ---------------------------------------------------------------------------------------------
// Draw lists

unsigned K2DREC::EncodeDrawList(int kind, int count, const void* items) {
    return encoder_.Encode(kind, count, items, curPoints);
}

}  // namespace yq
