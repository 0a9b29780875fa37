// The recorder: turns every host command into a command record, interns it in the current bank
// and lists its id under its frame group; a writer thread appends full banks to the unpacked
// replay file and, at the stop, completes and packs it.
//
// Threads. Capture and the control operations run on the host's thread; the writer thread
// (RecorderWriterLoop) works only on the other bank and the other point table, which it gets
// through the bank swap and flag A, and, when it finishes a file, on the string and
// named-reference tables under `tablesLock`.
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
//   - a type-21 data length above kType21DataSize is cut to it; a negative one copies nothing.
//   - the text length of types 13 and 14 is cut to 65,535, as the string table cuts the text.
//
// Each capture call builds its block once, in `scratch`, and the snapshot and the recording
// both use it: the argument list is walked once, and the second interning of the same texts
// and list values would give the same ids anyway. A command the current bank holds is found
// with a lookup of the scratch block and costs no allocation.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "core/KRepCore.h"
#include "file/KRepJournal.h"
#include "model/KRepCommand.h"
#include "platform/KCriticalSection.h"
#include "record/IREC.h"
#include "record/KRepCallMemo.h"

namespace yq {

class K2DREC final : public IREC, public KRepCore {
  public:
    static constexpr int kEncodingAreaSize = 20480;
    static constexpr int kFinalPathSize = 260;  // terminator included
    static constexpr int kMaxBankCommands = 65534;
    static constexpr int kMaxBanks = 127;
    static constexpr int kType21DataSize = 18432;
    // The largest block capture builds: a type-12 head and a full encoding area.
    static constexpr int kScratchSize = 6 + kEncodingAreaSize;

    // Values of the finish request (flag B): finish the file and pack it; finish it but keep
    // only the unpacked temporary file (the recorder is being released).
    static constexpr int kFinishAndPack = 1;
    static constexpr int kFinishKeepTemp = 2;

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

    // Empties the banks and point tables and puts flags, options, the encoding area,
    // `finalPath` and `swapCount` back to their start values. Strings, named references and
    // the snapshot stay.
    void ResetRecorder();
    // Empties every table and the snapshot and closes the file.
    void ClearRecorder();

    // Interns `command` in the current command table and lists its id under `group`. Returns 1
    // when the table took the command's block, 0 when it did not (the caller keeps and releases
    // it): the bank held it already, or it was dropped at one of the limits above.
    int AddToFrame(int group, KRepCommand* command);
    // Lists copies of the kept state commands under the last tick: kept17 (nothing at all
    // without it), the kept type-1 and type-12 commands in call order, kept20 and, only with
    // kept20, kept21.
    void EmitSnapshot();
    // Encodes `count` host draw items of `kind` into the start of `encodingArea`; returns the
    // encoded length, 0 when nothing was encoded (see the .cpp for the layouts).
    unsigned EncodeDrawList(int kind, int count, const void* items);

    // Swaps the current bank to the writer's side once the writer has taken the previous one;
    // `ending` (the recording stops) hands over the point table too. False, nothing swapped,
    // when no writer is running to take it. The caller then raises the bank-ready flag or the
    // finish request.
    bool SwapBanks(bool ending);
    // The writer thread's work: writes each handed-over bank until the finish request, then
    // finishes the file, packs it to `finalPath` (kFinishAndPack) and returns the state to idle.
    void RecorderWriterLoop();

    KRepCommandDict* GetOtherCommands() { return otherCommands; }
    KRepFrameMap* GetOtherFrames() { return otherFrames; }
    KRepStringDict* GetStrings() { return &strings; }
    KRepPointDict* GetOtherPoints() { return otherPoints; }
    const char* GetFinalName() const { return finalPath; }

    int32_t keepType12;
    int32_t keepType1;
    int32_t captureType11;
    KRepCommand kept17;
    KRepCommand kept20;
    KRepCommand kept21;
    std::vector<KRepCommand> kept12List;
    std::vector<KRepCommand> kept1List;
    // The recording's journal beside its temporary file (KRepJournal.h): every new table entry
    // and every listed id goes there too, so a recording cut short can be rebuilt.
    KRepJournal& Journal() { return journal; }

    uint8_t encodingArea[kEncodingAreaSize];
    char finalPath[kFinalPathSize];
    int32_t swapCount;

  private:
    static constexpr bool kEnding = true;
    static constexpr bool kGoingOn = false;

    // Only Release destroys the recorder, after it has emptied the snapshot and the tables.
    ~K2DREC();

    // The two flags of the core as the recorder uses them. Flag A: the other bank is ready for
    // the writer (raised by capture after a swap, lowered by the writer once it has written the
    // bank). Flag B: finish the file, 0 or kFinishAndPack / kFinishKeepTemp (raised by Stop and
    // Release, lowered by the writer when the file is done).
    bool BankReady() { return GetFlagA() != 0; }
    void SetBankReady(bool ready) { SetFlagA(ready ? 1 : 0); }
    int FinishRequested() { return GetFlagB(); }
    void RequestFinish(int finish) { SetFlagB(finish); }

    struct Built {
        int size = 0;       // block size in `scratch`; 0: nothing to record or keep
        int32_t group = 0;  // frame group of the command
    };

    // Builds the block of one call in `scratch`, reading the arguments once.
    Built BuildBlock(int tick, int type, const char* format, va_list args, int state);
    int BuildType1(const char* format, va_list args);
    int BuildType11(const char* format, va_list args);
    int BuildType12(const char* format, va_list args);
    int BuildType13(const char* format, va_list args);
    int BuildType14(const char* format, va_list args);
    int BuildType17(const char* format, va_list args);
    int BuildType20(const char* format, va_list args);
    int BuildType21(const char* format, va_list args);
    int BuildType22(const char* format, va_list args);
    int BuildType23(va_list args);
    int BuildType24(const char* format, va_list args);
    int BuildType25();

    // Whether the snapshot looks at a call of `type` (KeepBuilt decides on the state).
    bool KeepsType(int type) const;
    // Keeps the block in `scratch` in the snapshot.
    void KeepBuilt(int type, int size, int state);
    void ReplaceKept(KRepCommand* kept, int type);
    // Lists `command` under `group`; when the bank does not hold it yet the table takes
    // `owned`'s block, or a heap copy of `command`'s block when `owned` is null. True when the
    // table took `owned`'s block.
    // `listed` (optional) receives the id listed, 0 when the command was dropped; `added`
    // (optional) whether the bank took the command as new.
    bool ListCommand(int32_t group, const KRepCommand& command, KRepCommand* owned,
                     uint16_t* listed = nullptr, bool* added = nullptr);
    // The frame-group rules for a command the bank holds under `id`: the group's room, the
    // listing, the hand-over at the bank's last id. False when the group was full.
    bool ListId(int32_t group, uint16_t id);
    bool GroupHasRoom(int32_t group);
    // The memo (KRepCallMemo) for the call being built: when `memoOpen` is set, a builder that
    // hands over bytes describes its call in `memoCall` and, when the memo knows it, sets
    // `memoHit` instead of building.
    bool MemoLookup(const KRepCallMemo::Call& call);
    // Waits until the writer has taken the bank handed over last; false when no writer is
    // running to take it.
    bool WaitForWriterIdle();
    // Finishes a running writer (finish request `finish`) and waits for its thread to end.
    void EndWriter(int finish);
    // Encodes one host item of kind 3..7 into its record; false when one of its values could
    // not be interned (a table is full).
    bool EncodeItem(int kind, const uint8_t* item, uint8_t* record);
    // Packs the host point at `hostPoint`, interns it in the current point table and writes its
    // id at `idField`; false when the table is full.
    bool InternPoint(const uint8_t* hostPoint, uint8_t* idField);
    // The string table's FindOrAdd, journaling a text it adds.
    uint16_t InternString(const char* text, int size);
    // Writes the text's id, 0 for a null text; false when the text could not be interned.
    bool InternText(const char* text, int size, uint16_t* id);

    // Block of the call being captured; the size word is at offset 0.
    uint8_t scratch[kScratchSize];
    // Calls answered without building (see KRepCallMemo) and the serial its entries are valid
    // under: bumped whenever the current bank or point table changes.
    KRepCallMemo callMemo;
    uint32_t bankSerial = 1;
    bool memoOpen = false;
    bool memoHas = false;
    uint16_t memoHit = 0;
    KRepCallMemo::Call memoCall;
    // Frame group whose id count `fillCount` caches, -1 for none (groups are never negative).
    int32_t fillGroup;
    size_t fillCount;
    // Guards `strings` and `namedRefs` while the writer finishes a file: the writer holds it
    // while it writes either table, capture holds it while it interns during RS_REC_STOPPING.
    // In every other state the writer does not touch those tables.
    platform::KCriticalSection tablesLock;
    KRepJournal journal;
};

// Whether a writer thread of the recorder is running.
bool RecorderWriterRunning();

}  // namespace yq
