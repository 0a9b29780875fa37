// The recorder: turns every host command into a command record, interns it in the current bank
// and lists its id under its frame group; the writer (KRepRecordWriter) appends full banks to
// the unpacked replay file on its own thread and, at the stop, completes and packs it. This
// class keeps the control (start, pause, stop, release, options), the capture rules (sampling,
// the frame groups, the limits below) and the snapshot; the block bytes come from
// KRepBlockBuilder, draw lists from KRepDrawListEncoder.
//
// Threads. Capture runs on the host's capture thread; the control operations (Start, Pause,
// Stop, SetOption) may come from any thread, also while capture goes on: they pass through the
// capture gate (KRepCaptureGate), so that none overlaps a capture call. Release is called when
// nothing else runs. While the writer finishes a file (RS_REC_STOPPING) capture interns under
// the writer's tables lock.
//
// Limits, each chosen so that no id wraps and every count in the file matches its entries:
//   - a bank holds at most kMaxBankCommands distinct commands; the one that gets that id hands
//     the bank over. A file holds at most kMaxBanks banks: once bank kMaxBanks is current no
//     capture swaps any more, and once it is full every command it does not hold yet is
//     dropped (commands it holds are still listed). `Stop` hands it over as the last bank.
//   - a frame group lists at most KRepFrameMap::kMaxIds ids; a command for a full group is
//     dropped entirely (not interned, not listed).
//   - a text that the string table cannot take (table full) drops the command that carries it;
//     a draw list whose name, named reference or point cannot be interned is refused, so its
//     command is neither recorded nor kept.
//   - a type-21 data length above its field is cut to it; a negative one copies nothing.
//   - the text length of types 13 and 14 is cut to 65,535, as the string table cuts the text.
//
// Each capture call builds its block once and the snapshot and the recording both use it: the
// argument list is walked once, and the second interning of the same texts and list values
// would give the same ids anyway. A command the current bank holds is found with a lookup of
// the built block and costs no allocation.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "core/KRepCore.h"
#include "journal/KRepJournal.h"
#include "model/KRepCommand.h"
#include "model/KRepOwnedCommand.h"
#include "record/IREC.h"
#include "record/KRepBlockBuilder.h"
#include "record/KRepCallMemo.h"
#include "record/KRepCaptureGate.h"
#include "record/KRepDrawListEncoder.h"
#include "record/KRepKeptValues.h"
#include "record/KRepRecordTables.h"
#include "record/KRepRecordWriter.h"

namespace yq {

class K2DREC final : public IREC, public KRepCore {
  public:
    static constexpr int kMaxBankCommands = 65534;
    static constexpr int kMaxBanks = 127;
    // Record option: how many full banks may wait for the writer before a hand-over waits
    // (KRepRecordWriter::SetMaxWaiting); accepted while idle, kept from one recording to the
    // next.
    static constexpr int kOptionWaitingBanks = 13;

    K2DREC();
    K2DREC(const K2DREC&) = delete;
    K2DREC& operator=(const K2DREC&) = delete;

    // IREC
    void Start(const char* text, int value) override;
    void Capture(int tick, int type, const char* format, va_list args) override;
    void Pause() override;
    int Stop(const char* path) override;
    void SetOption(int option, int value) override;
    // Ends a running writer first (an unfinished recording is completed into its temporary
    // file, which is kept unpacked), then empties every table, closes the file and destroys
    // this object.
    void Release() override;
    void CaptureSnapshot(int tick, int type, const char* format, va_list args) override;

    // Interns `command` in the current command table and lists its id under `group`; the table
    // keeps the block when the bank did not hold the command yet. Nothing is listed when the
    // command is dropped at one of the limits above.
    void AddToFrame(int group, KRepOwnedCommand command);
    // Encodes `count` host draw items of `kind` with the current point table; returns the
    // encoded length, 0 when nothing was encoded (KRepDrawListEncoder).
    unsigned EncodeDrawList(int kind, int count, const void* items);

    int32_t keepType12;
    int32_t keepType1;
    int32_t captureType11;
    KRepCommand kept17;
    KRepCommand kept20;
    KRepCommand kept21;
    std::vector<KRepCommand> kept12List;
    std::vector<KRepCommand> kept1List;
    // Banks handed over to the writer in this recording.
    int32_t swapCount;

    // The recording's journal beside its temporary file (journal/KRepJournal.h): every new table
    // entry, every listed id, the bank swaps, the capture mark and the stop go there too, so a
    // recording cut short can be rebuilt.
    KRepJournal& Journal() { return journal_; }
    KRepRecordWriter& Writer() { return writer_; }

  private:
    // Whether a bank swap is the recording's last.
    static constexpr bool kEnding = true;
    static constexpr bool kGoingOn = false;

    // Only Release destroys the recorder, after it has emptied the snapshot and the tables.
    ~K2DREC();

    struct Built {
        int size = 0;          // block size in the builder; 0: nothing to record or keep
        int32_t group = 0;     // frame group of the command
        uint16_t memoHit = 0;  // the memo's id for the call; the block was not built then
    };

    // Empties the banks, the point, string and named-reference tables and puts flags, options,
    // the encoding area, the final path and `swapCount` back to their start values: a recording
    // carries only its own texts. The snapshot stays (EmitSnapshot interns it anew).
    void ResetRecorder();
    // Empties kept1List or kept12List (`type` 1 or 12) and the values beside it.
    void ReleaseKept(int type);
    // Empties every table and the snapshot and closes the file.
    void ClearRecorder();
    // Lists copies of the kept state commands under the last tick: kept17 (nothing at all
    // without it), the kept type-1 and type-12 commands in call order, kept20 and, only with
    // kept20, kept21. Each kept type-1 and type-12 command is first interned anew into the
    // current tables (its ids may be of another recording or point table); one whose values no
    // longer fit a full table is left out.
    void EmitSnapshot();
    // Hands the current bank to the writer (KRepRecordWriter::Swap) and forgets the group
    // cache, which belonged to the bank swapped out.
    bool SwapBanks(bool ending);
    // Finishes a running writer (finish request `finish`) and waits for its thread to end.
    void EndWriter(int finish);

    // Types 11, 13, 14 and 21 are recorded only at ticks that are multiples of 3.
    static bool SampledOut(int type, int tick) {
        return (type == 11 || type == 13 || type == 14 || type == 21) && tick % 3 != 0;
    }
    // Capture of a call that passed the first checks, the sampling included, in `state`: out of
    // line, so that the calls that end before it (two in three of the sampled types) do not
    // pay for the registers and the frame it needs.
    [[gnu::noinline]] void CaptureCall(int tick, int type, const char* format, va_list args,
                                       int state);
    // Applies the sampling rules and builds the block of one call, reading the arguments once;
    // `memo` (null for none) may answer the call instead (KRepBlockBuilder::Build).
    Built BuildBlock(int tick, int type, const char* format, va_list args, int state,
                     const KRepCallMemo* memo);
    // The built block as a record; its block is the builder's.
    KRepCommand BuiltCommand(int type) { return KRepCommand(type, builder_.Block()); }
    // Whether the snapshot looks at a call of `type` (KeepBuilt decides on the state).
    bool KeepsType(int type) const;
    // Keeps the built block in the snapshot.
    void KeepBuilt(int type, int size, int state);
    void ReplaceKept(KRepCommand* kept, int type);
    // Lists `command` under `group`. When the bank does not hold it yet, `take()` gives the
    // holder the table takes (a copy of the built block, or a block handed in). `listed`
    // (optional) receives the id listed, 0 when the command was dropped; `added` (optional)
    // whether the bank took the command as new.
    template <class Take>
    void ListCommand(int32_t group, const KRepCommand& command, Take take,
                     uint16_t* listed = nullptr, bool* added = nullptr);
    // The frame-group rules for a command the bank holds under `id`: the group's room, the
    // listing, the hand-over at the bank's last id. False when the group was full.
    bool ListId(int32_t group, uint16_t id);
    bool GroupHasRoom(int32_t group);
    // Adds YQRecordNoteValue bits to the recording's notes (KRepResults), each once.
    void Note(int note);

    // What the ids of kept1List[i] and kept12List[i] stand for.
    std::vector<KRepKeptValues> kept1Values_;
    std::vector<KRepKeptValues> kept12Values_;
    KRepCaptureGate gate_;
    KRepJournal journal_;
    // Every table entry the recording adds goes through here, and so into the journal.
    KRepRecordTables tables_;
    KRepDrawListEncoder encoder_;
    KRepBlockBuilder builder_;
    KRepRecordWriter writer_;
    // Calls answered without building (see KRepCallMemo) and the serial its entries are valid
    // under: bumped whenever the current bank or point table changes.
    KRepCallMemo callMemo_;
    uint32_t bankSerial_ = 1;
    // Frame group whose id count `fillCount_` caches, -1 for none (groups are never negative).
    int32_t fillGroup_;
    size_t fillCount_;
    // The notes of this recording so far.
    int notes_ = 0;
};

// Whether a writer thread of the recorder is running.
bool RecorderWriterRunning();

}  // namespace yq
