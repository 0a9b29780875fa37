#include "record/K2DREC.h"

#include <cstring>
#include <new>

#include "core/KRepWorker.h"
#include "core/ReplayState.h"
#include "file/KRepHeader.h"
#include "file/KRepRecordingSections.h"
#include "model/KRepDrawList.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPacked13.h"
#include "model/KRepPackedPoint.h"
#include "model/KRepPackedXY.h"
#include "model/KRepPoint.h"
#include "model/LittleEndian.h"
#include "platform/KLockGuard.h"
#include "platform/System.h"

namespace yq {

namespace {

// Module-wide state of the recorder; it belongs to the host's thread.
K2DREC* g_recorder = nullptr;
// Tick of the latest capture call that passed the first checks; keys the snapshot's group.
int32_t g_lastTick = 1;

constexpr int kLastType = 25;

// Block sizes of the fixed-size command types.
constexpr int kType1Size = 14;
constexpr int kType11Head = 5;
constexpr int kType12Head = 6;
constexpr int kType13Size = 33;
constexpr int kType14Size = 27;
constexpr int kType17Size = 14;
constexpr int kType20Size = 10;
constexpr int kType21Size = 10 + K2DREC::kType21DataSize;
constexpr int kType22Size = 13;
constexpr int kType23Size = 4;
constexpr int kType24Size = 12;
constexpr int kType25Size = 2;

using Writer = KRepWorker<K2DREC, &K2DREC::RecorderWriterLoop>;

// Holds a lock for its lifetime, or nothing when given null.
class OptionalLock {
  public:
    explicit OptionalLock(platform::KCriticalSection* section) : section_(section) {
        if (section_ != nullptr) section_->Enter();
    }
    ~OptionalLock() {
        if (section_ != nullptr) section_->Leave();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

  private:
    platform::KCriticalSection* section_;
};

void ReleaseList(std::vector<KRepCommand>* list) {
    for (KRepCommand& command : *list)
        command.Release();
    list->clear();
}

uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(value);
}

uint16_t LowWord(int32_t value) {
    return static_cast<uint16_t>(value);
}

// Length of the text of types 13 and 14: the given length when it is positive, else the text's
// up to its zero byte (0 without a text). A text is interned with at most 65,535 bytes, so the
// length is cut to that too: the block's u16 and the string agree.
int32_t TextLength(const char* text, int32_t given) {
    size_t length = static_cast<size_t>(given);
    if (given < 1) length = text != nullptr ? std::strlen(text) : 0;
    return length > 65535 ? 65535 : static_cast<int32_t>(length);
}

// Packs the host's XY pair (two i32) at `hostPair` into the 6 bytes at `field`.
void PackXY(const uint8_t* hostPair, uint8_t* field) {
    const KRepPackedXY xy = KRepPackedXY::Pack(DecodeI32(hostPair), DecodeI32(hostPair + 4));
    std::memcpy(field, xy.bytes, sizeof xy.bytes);
}

// What a letter of a format takes for one type: nothing (skipped), an int or a pointer. A
// table per type, made at compile time, so a letter is decoded by one index.
struct LetterKinds {
    static constexpr uint8_t kSkip = 0;
    static constexpr uint8_t kInt = 1;
    static constexpr uint8_t kPointer = 2;
    uint8_t of[256] = {};
};

constexpr LetterKinds MakeLetterKinds(const char* ints, const char* pointers) {
    LetterKinds kinds;
    for (const char* letter = ints; *letter != '\0'; ++letter)
        kinds.of[static_cast<unsigned char>(*letter)] = LetterKinds::kInt;
    for (const char* letter = pointers; *letter != '\0'; ++letter)
        kinds.of[static_cast<unsigned char>(*letter)] = LetterKinds::kPointer;
    return kinds;
}

// The values of one call's letters. Each letter the type knows takes the next argument, an int
// or, for its pointer letters, a pointer; a letter given again takes another argument and the
// later value wins; any other letter takes none and is skipped (letters are matched
// case-sensitively). A known letter the format does not carry reads as 0 or null.
class Letters {
  public:
    // Only the format's first letter is read (types 22 and 24).
    static constexpr bool kFirstOnly = true;

    Letters(const char* format, va_list args, const LetterKinds& kinds, bool firstOnly = false) {
        for (const char* letter = format; *letter != '\0'; ++letter) {
            switch (kinds.of[static_cast<unsigned char>(*letter)]) {
                case LetterKinds::kInt:
                    ints_[Slot(*letter)] = va_arg(args, int);
                    break;
                case LetterKinds::kPointer:
                    pointers_[Slot(*letter)] = va_arg(args, const void*);
                    break;
                case LetterKinds::kSkip:
                default:
                    break;
            }
            if (firstOnly) break;
        }
    }

    int32_t Int(char letter) const { return ints_[Slot(letter)]; }
    const void* Pointer(char letter) const { return pointers_[Slot(letter)]; }
    const char* Text(char letter) const { return static_cast<const char*>(Pointer(letter)); }

  private:
    // Known letters are lowercase.
    static size_t Slot(char letter) { return static_cast<size_t>(letter - 'a'); }

    int32_t ints_[26] = {};
    const void* pointers_[26] = {};
};

// The memo's view of a draw-list call: the count and kind decide which host bytes the encoder
// reads (none when it would encode nothing), `third` is the type-11 b (0 for type 12), `text`
// the type-12 s.
KRepCallMemo::Call DrawListCall(int32_t type, int32_t n, int32_t u, int32_t third,
                                const void* items, const char* text) {
    KRepCallMemo::Call call;
    call.type = type;
    call.fields[0] = n;
    call.fields[1] = u;
    call.fields[2] = third;
    const int itemSize = draw_list::ItemSize(u);
    if (items == nullptr || n <= 0 || itemSize == 0 ||
        static_cast<int64_t>(n) * draw_list::RecordSize(u) > K2DREC::kEncodingAreaSize)
        return call;  // bytes stay null: not remembered
    call.bytes = static_cast<const uint8_t*>(items);
    call.size = static_cast<size_t>(n) * static_cast<size_t>(itemSize);
    call.text = text;
    call.textLength = text != nullptr ? std::strlen(text) : 0;
    return call;
}

}  // namespace

IREC* GetRecorder() {
    if (g_recorder == nullptr) g_recorder = new (std::nothrow) K2DREC();
    return g_recorder;
}

bool RecorderWriterRunning() {
    return Writer::Running();
}

K2DREC::K2DREC()
    : keepType12(0),
      keepType1(1),
      captureType11(1),
      encodingArea{},
      finalPath{},
      swapCount(0),
      scratch{},
      fillGroup(-1),
      fillCount(0) {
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
    std::memset(encodingArea, 0, sizeof encodingArea);
    std::memset(finalPath, 0, sizeof finalPath);
    // No writer runs here: Start has waited for the previous one.
    ResetBanks();
    captureType11 = 1;
    keepType12 = 0;
    keepType1 = 1;
    ResetPointTables();
    swapCount = 0;
    fillGroup = -1;
    fillCount = 0;
    // A new recording: every remembered call is of tables emptied above.
    callMemo.Clear();
    ++bankSerial;
}

void K2DREC::ClearRecorder() {
    strings.Clear();
    namedRefs.Clear();
    pointsA.Clear();
    pointsB.Clear();
    commandsA.Clear();
    commandsB.Clear();
    ReleaseList(&kept12List);
    ReleaseList(&kept1List);
    kept17.Release();
    kept20.Release();
    kept21.Release();
    framesA.Clear();
    framesB.Clear();
    callMemo.Clear();
    ++bankSerial;
    file.Close();
}

void K2DREC::SetOption(int option, int value) {
    if (option == 11) {
        captureType11 = value;
        return;
    }
    if (GetModuleReplayState() != RS_IDLE) return;
    if (option == 1) {
        keepType1 = value;
    } else if (option == 12) {
        keepType12 = value;
        if (value != 0) ReleaseList(&kept12List);
    }
}

void K2DREC::Release() {
    // The writer uses this object until it has finished; a recording still running is
    // completed into its temporary file, which then stays as the recording's only copy.
    EndWriter(kFinishKeepTemp);
    ClearRecorder();
    if (g_recorder == this) g_recorder = nullptr;
    delete this;
}

void K2DREC::EndWriter(int finish) {
    if (!Writer::Started()) return;
    if (Writer::Running() && FinishRequested() == 0) {
        const int state = GetModuleReplayState();
        if (state == RS_RECORDING || state == RS_REC_PAUSED) {
            // As a stop: the recording ends, so the swap hands over the point table too.
            SetModuleReplayState(RS_REC_STOPPING);
            journal.Stop(g_lastTick);
            SwapBanks(kEnding);
        }
        // Otherwise the writer has already finished and is returning, or it was left without a
        // recording (the host changed the state behind the recorder's back); either way this
        // ends its loop.
        RequestFinish(finish);
    }
    Writer::Wait();
    Writer::Close();
    // A writer that had already lowered the finish request on its way out never saw the raise
    // above; an ended writer leaves it at 0 as a finished one does.
    RequestFinish(0);
}

// ---------------------------------------------------------------------------------------------
// Recording control

void K2DREC::Start(const char* text, int value) {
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
    EndWriter(kFinishKeepTemp);
    file.Close();
    if (!file.CreateTemp(0)) return;
    ResetRecorder();
    // The journal starts with what the header will hold and with the tables that outlive a
    // recording; without it the recording goes on, only not recoverable.
    KRepHeader head;
    head.SetMagic();
    head.SetVersion(KRepHeader::kCurrentVersion);
    head.SetText(text != nullptr ? text : "");
    head.SetValue(value);
    journal.Begin(file.TempPath(), head, file.CaptureMark(), &strings, &namedRefs);
    if (!Writer::Start(this)) {
        // Without a writer nothing could ever finish the file: stay idle, leave nothing behind.
        journal.Finish(true);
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
    if (GetModuleReplayState() == RS_RECORDING) SetModuleReplayState(RS_REC_PAUSED);
}

int K2DREC::Stop(const char* path) {
    if (GetModuleReplayState() != RS_RECORDING) return 0;
    if (path == nullptr) return 0;
    // A path that does not fit `finalPath` is refused and the recording goes on.
    const size_t length = strnlen(path, kFinalPathSize);
    if (length >= static_cast<size_t>(kFinalPathSize)) return 0;
    // The writer packs into this folder once the stop is accepted. When it cannot (a folder
    // that is missing or read-only), the stop is refused and the recording goes on, instead of
    // ending in a packed file that never appears.
    if (!platform::CanWriteFolderOf(path)) return 0;
    // Without a writer nobody would finish the file and the state would never leave
    // RS_REC_STOPPING.
    if (!Writer::Running()) return 0;
    SetModuleReplayState(RS_REC_STOPPING);
    std::memcpy(finalPath, path, length + 1);
    journal.Stop(g_lastTick);
    SwapBanks(kEnding);
    RequestFinish(kFinishAndPack);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Bank hand-over and the writer thread

bool K2DREC::WaitForWriterIdle() {
    // A bank still waiting for the writer must not come back to capture: wait until the writer
    // has written and emptied it. The writer wakes at the hand-over, so this is short and rare
    // (a bank takes 65,534 new commands to fill).
    for (;;) {
        const uint32_t seen = FlagWrites();
        if (!BankReady()) break;
        if (!Writer::Running()) return false;
        WaitForFlagWrite(seen, 1);
    }
    return Writer::Running();
}

bool K2DREC::SwapBanks(bool ending) {
    if (!WaitForWriterIdle()) return false;
    SwapRecorderBanks(swapCount, ending);
    fillGroup = -1;
    ++bankSerial;
    return true;
}

void K2DREC::RecorderWriterLoop() {
    int finish = 0;
    for (;;) {
        journal.Pump();
        // Woken by the hand-over and by the finish request; the timeout is only a fallback
        // (and the journal's pace: it is written at least every 10 ms).
        const uint32_t seen = FlagWrites();
        if ((finish = FinishRequested()) != 0) break;
        if (!BankReady()) {
            WaitForFlagWrite(seen, 10);
            continue;
        }
        // The journal holds the whole bank before the bank reaches the file.
        journal.Flush();
        // swapCount stays put until the bank is taken: capture waits for that before it swaps
        // once more.
        KRepRecordingSections::WriteHandedBank(&file, otherCommands, otherFrames, otherPoints,
                                               swapCount);
        SetBankReady(false);
    }

    // The stop is on the disk before the long part (writing the end, packing) begins.
    journal.Sync();
    KRepRecordingSections::WriteEnd(&file, otherCommands, otherFrames, &namedRefs, otherPoints,
                                    &strings, &tablesLock);
    const int packed = finish == kFinishAndPack ? file.Pack(finalPath) : 0;
    file.Close();
    // The unpacked file and its journal are only needed until the packed file is complete; when
    // packing failed (or was not asked for) they are the recording's only copy and stay.
    journal.Finish(packed > 0);
    if (packed > 0) file.RemoveTemp();
    RequestFinish(0);
    SetModuleReplayState(RS_IDLE);
}

// ---------------------------------------------------------------------------------------------
// Capture

void K2DREC::Capture(int tick, int type, const char* format, va_list args) {
    if (tick < 0 || static_cast<unsigned>(type) > static_cast<unsigned>(kLastType)) return;
    const int state = GetModuleReplayState();
    if (state == RS_PLAYING) return;
    g_lastTick = tick;
    // The snapshot and the recording see the same arguments and the same table ids, so the
    // block is built once (the argument list is walked once) and used by both.
    const bool keep = format != nullptr && KeepsType(type);
    const bool record = state == RS_RECORDING;
    if (!keep && !record) return;
    if (record) journal.GroupStart(tick, KRepFrameMap::GroupOf(tick));
    // The memo answers only calls that are recorded and not kept (a kept call needs its block;
    // types 20 and 21 are not kept while recording).
    memoOpen = record && (!keep || type == 20 || type == 21);
    memoHas = false;
    memoHit = 0;
    const Built built = BuildBlock(tick, type, format, args, state);
    memoOpen = false;
    if (memoHit != 0) {
        ListId(built.group, memoHit);
        return;
    }
    if (built.size == 0) return;
    if (keep) KeepBuilt(type, built.size, state);
    if (!record) return;
    uint16_t listed = 0;
    bool added = false;
    const uint32_t serial = bankSerial;
    ListCommand(built.group, KRepCommand(type, scratch), nullptr, &listed, &added);
    // Not across a hand-over this call caused: the id belongs to the bank handed over.
    if (memoHas && listed != 0 && serial == bankSerial)
        callMemo.Remember(memoCall, listed, serial, added);
}

bool K2DREC::MemoLookup(const KRepCallMemo::Call& call) {
    if (!memoOpen || call.bytes == nullptr) return false;
    memoCall = call;
    memoHas = true;
    memoHit = callMemo.Find(call, bankSerial);
    return memoHit != 0;
}

void K2DREC::CaptureSnapshot(int tick, int type, const char* format, va_list args) {
    const int state = GetModuleReplayState();
    if (tick < 0 || type < 0 || format == nullptr || state == RS_PLAYING) return;
    if (!KeepsType(type)) return;
    const Built built = BuildBlock(tick, type, format, args, state);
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
            // Every call is appended, equal or not.
            KRepCommand copy;
            if (!copy.Allocate(type, size)) return;
            std::memcpy(copy.GetBlock(), scratch, static_cast<size_t>(size));
            (type == 1 ? kept1List : kept12List).push_back(copy);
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
    const KRepCommand built(type, scratch);
    if (KRepCommand::Equals(built, *kept)) return;
    KRepCommand copy;
    if (!copy.CopyFrom(&built)) return;
    kept->Release();
    *kept = copy;
}

K2DREC::Built K2DREC::BuildBlock(int tick, int type, const char* format, va_list args, int state) {
    Built built;
    built.group = tick - tick % 3;
    const bool sampled = type == 11 || type == 13 || type == 14 || type == 21;
    if (sampled && tick % 3 != 0) return built;
    if (type == 11 && captureType11 == 0) return built;
    // The type-20 handler marks the header first thing, before it looks at the format: a
    // recorded call without one still counts (a kept call never gets here without a format).
    if (type == 20) {
        file.SetCaptureMark(KRepHeader::kCaptureMarkSeen);
        journal.Mark(KRepHeader::kCaptureMarkSeen);
    }
    // Types 23 and 25 do not read the format; every other type needs one.
    if (format == nullptr && type != 23 && type != 25) return built;
    // While the writer finishes a file it reads the string and named-reference tables.
    OptionalLock guard(state == RS_REC_STOPPING ? &tablesLock : nullptr);
    switch (type) {
        case 1:
            built.size = BuildType1(format, args);
            break;
        case 11:
            built.size = BuildType11(format, args);
            break;
        case 12:
            built.size = BuildType12(format, args);
            break;
        case 13:
            built.size = BuildType13(format, args);
            break;
        case 14:
            built.size = BuildType14(format, args);
            break;
        case 17:
            built.size = BuildType17(format, args);
            break;
        case 20:
            built.size = BuildType20(format, args);
            break;
        case 21:
            built.size = BuildType21(format, args);
            break;
        case 22:
            built.size = BuildType22(format, args);
            break;
        case 23:
            built.size = BuildType23(args);
            break;
        case 24:
            built.size = BuildType24(format, args);
            break;
        case 25:
            built.size = BuildType25();
            break;
        default:  // types 0, 2..10, 15, 16, 18, 19 record nothing
            break;
    }
    return built;
}

bool K2DREC::InternText(const char* text, int size, uint16_t* id) {
    *id = text != nullptr ? InternString(text, size) : 0;
    // Only a full table gives 0 for a text: the command would lose its text, so it is dropped.
    return text == nullptr || *id != 0;
}

uint16_t K2DREC::InternString(const char* text, int size) {
    const int before = strings.Count();
    const uint16_t id = strings.FindOrAdd(text, size);
    if (strings.Count() != before && journal.Active()) {
        // The bytes the table took: up to the terminator for size 0 (the journal cuts them as
        // the table does).
        journal.String(id, text, size == 0 ? std::strlen(text) : static_cast<size_t>(size));
    }
    return id;
}

// Each BuildTypeN reads its letters (Letters), writes the block into `scratch` and returns its
// size, or 0 when nothing is to be recorded.

// Type 1, 14 bytes: 2 i32 w, 6 i32 h, 10 u16 n, 12 u16 text id of p.
int K2DREC::BuildType1(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("whn", "p");
    const Letters letters(format, args, kLetters);
    uint16_t textId = 0;
    if (!InternText(letters.Text('p'), 0, &textId)) return 0;
    EncodeU16(scratch, kType1Size);
    EncodeI32(scratch + 2, letters.Int('w'));
    EncodeI32(scratch + 6, letters.Int('h'));
    EncodeU16(scratch + 10, LowWord(letters.Int('n')));
    EncodeU16(scratch + 12, textId);
    return kType1Size;
}

// Type 11, 5 + L bytes: 2 u8 n (item count), 3 u8 u (kind), 4 u8 b, 5 the encoded list.
int K2DREC::BuildType11(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("nub", "p");
    const Letters letters(format, args, kLetters);
    const int32_t n = letters.Int('n');
    const int32_t u = letters.Int('u');
    if (MemoLookup(DrawListCall(11, n, u, letters.Int('b'), letters.Pointer('p'), nullptr)))
        return 0;
    const unsigned length = EncodeDrawList(u, n, letters.Pointer('p'));
    if (length == 0) return 0;
    const int size = kType11Head + static_cast<int>(length);
    EncodeU16(scratch, static_cast<uint16_t>(size));
    EncodeU8(scratch + 2, LowByte(n));
    EncodeU8(scratch + 3, LowByte(u));
    EncodeU8(scratch + 4, LowByte(letters.Int('b')));
    std::memcpy(scratch + kType11Head, encodingArea, length);
    return size;
}

// Type 12, 6 + L bytes: 2 u8 n, 3 u8 u, 4 u16 text id of s, 6 the encoded list. `i` and `m`
// take an argument that is not used. The list is encoded first, so the names inside it get
// their ids before s.
int K2DREC::BuildType12(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("numi", "ps");
    const Letters letters(format, args, kLetters);
    const int32_t n = letters.Int('n');
    const int32_t u = letters.Int('u');
    if (MemoLookup(DrawListCall(12, n, u, 0, letters.Pointer('p'), letters.Text('s')))) return 0;
    const unsigned length = EncodeDrawList(u, n, letters.Pointer('p'));
    if (length == 0) return 0;
    uint16_t textId = 0;
    if (!InternText(letters.Text('s'), 0, &textId)) return 0;
    const int size = kType12Head + static_cast<int>(length);
    EncodeU16(scratch, static_cast<uint16_t>(size));
    EncodeU8(scratch + 2, LowByte(n));
    EncodeU8(scratch + 3, LowByte(u));
    EncodeU16(scratch + 4, textId);
    std::memcpy(scratch + kType12Head, encodingArea, length);
    return size;
}

// Type 13, 33 bytes: 2 u8 n, 3 the 24-byte packed parameter block (zero without p),
// 27 u16 length c, 29 u16 l, 31 u16 id of the first c bytes of s. Without a positive c the
// length is that of s up to its zero byte.
int K2DREC::BuildType13(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("ncl", "ps");
    const Letters letters(format, args, kLetters);
    const char* s = letters.Text('s');
    const int32_t c = TextLength(s, letters.Int('c'));
    uint16_t textId = 0;
    if (!InternText(s, c, &textId)) return 0;
    KRepPacked13 packed;
    if (const void* p = letters.Pointer('p'))
        packed = KRepPacked13::Pack(KRepParams13::FromHostBytes(static_cast<const uint8_t*>(p)));
    EncodeU16(scratch, kType13Size);
    EncodeU8(scratch + 2, LowByte(letters.Int('n')));
    std::memcpy(scratch + 3, packed.bytes, KRepPacked13::kSize);
    EncodeU16(scratch + 27, LowWord(c));
    EncodeU16(scratch + 29, LowWord(letters.Int('l')));
    EncodeU16(scratch + 31, textId);
    return kType13Size;
}

// Type 14, 27 bytes: 2 u8 n, 3 u16 length c, 5 i32 x, 9 i32 y, 13 i32 o, 17 u16 l, 19 u16 z,
// 21 i32 b, 25 u16 id of the first c bytes of p. The length rule is that of type 13.
int K2DREC::BuildType14(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("ncxyolzb", "p");
    const Letters letters(format, args, kLetters);
    const char* p = letters.Text('p');
    const int32_t c = TextLength(p, letters.Int('c'));
    if (p != nullptr) {
        // The block is these fields and the id of the first c bytes of p: they decide it.
        KRepCallMemo::Call call;
        call.type = 14;
        const char fieldLetters[] = "nxyolzb";
        for (int i = 0; i < 7; ++i)
            call.fields[i] = letters.Int(fieldLetters[i]);
        call.fields[7] = c;
        call.bytes = reinterpret_cast<const uint8_t*>(p);
        call.size = static_cast<size_t>(c);
        if (MemoLookup(call)) return 0;
    }
    uint16_t textId = 0;
    if (!InternText(p, c, &textId)) return 0;
    EncodeU16(scratch, kType14Size);
    EncodeU8(scratch + 2, LowByte(letters.Int('n')));
    EncodeU16(scratch + 3, LowWord(c));
    EncodeI32(scratch + 5, letters.Int('x'));
    EncodeI32(scratch + 9, letters.Int('y'));
    EncodeI32(scratch + 13, letters.Int('o'));
    EncodeU16(scratch + 17, LowWord(letters.Int('l')));
    EncodeU16(scratch + 19, LowWord(letters.Int('z')));
    EncodeI32(scratch + 21, letters.Int('b'));
    EncodeU16(scratch + 25, textId);
    return kType14Size;
}

// Type 17, 14 bytes: 2 i32 x, 6 i32 y, 10 i32 z.
int K2DREC::BuildType17(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("xyz", "");
    const Letters letters(format, args, kLetters);
    EncodeU16(scratch, kType17Size);
    EncodeI32(scratch + 2, letters.Int('x'));
    EncodeI32(scratch + 6, letters.Int('y'));
    EncodeI32(scratch + 10, letters.Int('z'));
    return kType17Size;
}

// Type 20, 10 bytes: 2 i32 e, 6 the low byte of b zero-extended to 32 bits. (BuildBlock has
// set the capture mark.)
int K2DREC::BuildType20(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("eb", "");
    const Letters letters(format, args, kLetters);
    EncodeU16(scratch, kType20Size);
    EncodeI32(scratch + 2, letters.Int('e'));
    EncodeU32(scratch + 6, LowByte(letters.Int('b')));
    return kType20Size;
}

// Type 21, 18442 bytes: 2 i32 x, 6 i32 y, 10 the l bytes at p, then zero bytes to the end.
// A length above the field is cut to it; a negative length or a null p copies nothing.
int K2DREC::BuildType21(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("xyl", "p");
    const Letters letters(format, args, kLetters);
    const void* p = letters.Pointer('p');
    const int32_t l = letters.Int('l');
    int32_t copied = l < 0 || p == nullptr ? 0 : l;
    if (copied > kType21DataSize) copied = kType21DataSize;
    if (copied > 0) {
        // The block is x, y and the copied bytes (the rest zeros): they decide it.
        KRepCallMemo::Call call;
        call.type = 21;
        call.fields[0] = letters.Int('x');
        call.fields[1] = letters.Int('y');
        call.fields[2] = copied;
        call.bytes = static_cast<const uint8_t*>(p);
        call.size = static_cast<size_t>(copied);
        if (MemoLookup(call)) return 0;
    }
    EncodeU16(scratch, kType21Size);
    EncodeI32(scratch + 2, letters.Int('x'));
    EncodeI32(scratch + 6, letters.Int('y'));
    uint8_t* data = scratch + 10;
    if (copied > 0) std::memcpy(data, p, static_cast<size_t>(copied));
    std::memset(data + copied, 0, static_cast<size_t>(kType21DataSize - copied));
    return kType21Size;
}

// Type 22, 13 bytes: 2 u16 text id of f, 4 i32 n, 8 i32 v, 12 u8 b. Only the format's first
// letter is read; the other fields stay 0.
int K2DREC::BuildType22(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("bnv", "f");
    const Letters letters(format, args, kLetters, Letters::kFirstOnly);
    uint16_t textId = 0;
    if (!InternText(letters.Text('f'), 0, &textId)) return 0;
    EncodeU16(scratch, kType22Size);
    EncodeU16(scratch + 2, textId);
    EncodeI32(scratch + 4, letters.Int('n'));
    EncodeI32(scratch + 8, letters.Int('v'));
    EncodeU8(scratch + 12, LowByte(letters.Int('b')));
    return kType22Size;
}

// Type 23, 4 bytes: 2 u16 text id of the first argument. The format is not read.
int K2DREC::BuildType23(va_list args) {
    uint16_t textId = 0;
    if (!InternText(va_arg(args, const char*), 0, &textId)) return 0;
    EncodeU16(scratch, kType23Size);
    EncodeU16(scratch + 2, textId);
    return kType23Size;
}

// Type 24, 12 bytes: 2 u16 text id of f, 4 i32 n, 8 the low byte of b zero-extended to 32
// bits. Only the format's first letter is read.
int K2DREC::BuildType24(const char* format, va_list args) {
    static constexpr LetterKinds kLetters = MakeLetterKinds("bn", "f");
    const Letters letters(format, args, kLetters, Letters::kFirstOnly);
    uint16_t textId = 0;
    if (!InternText(letters.Text('f'), 0, &textId)) return 0;
    EncodeU16(scratch, kType24Size);
    EncodeU16(scratch + 2, textId);
    EncodeI32(scratch + 4, letters.Int('n'));
    EncodeU32(scratch + 8, LowByte(letters.Int('b')));
    return kType24Size;
}

// Type 25: the size word only.
int K2DREC::BuildType25() {
    EncodeU16(scratch, kType25Size);
    return kType25Size;
}

// ---------------------------------------------------------------------------------------------
// Banks and frame groups

int K2DREC::AddToFrame(int group, KRepCommand* command) {
    if (command == nullptr || command->GetBlock() == nullptr) return 0;
    return ListCommand(group, *command, command) ? 1 : 0;
}

bool K2DREC::GroupHasRoom(int32_t group) {
    // Capture lists into one group for a whole frame group of ticks, so its id count is looked
    // up once per group and then counted here.
    if (group != fillGroup) {
        fillGroup = group;
        fillCount = curFrames->IdCount(group);
    }
    return fillCount < KRepFrameMap::kMaxIds;
}

bool K2DREC::ListCommand(int32_t group, const KRepCommand& command, KRepCommand* owned,
                         uint16_t* listed, bool* added) {
    if (listed != nullptr) *listed = 0;
    if (added != nullptr) *added = false;
    if (command.GetBlock() == nullptr) return false;
    // A full frame group takes no more ids; the command is dropped before it is interned, so
    // the bank holds nothing that no group lists.
    if (!GroupHasRoom(group)) return false;
    uint16_t id = 0;
    bool taken = false;
    // A command the bank holds costs one lookup and no allocation.
    if (!curCommands->Find(command, &id)) {
        // Only the last bank a file can hold stays current when full (no swap): it takes no
        // new commands.
        if (curCommands->Count() >= kMaxBankCommands) return false;
        KRepCommand entry;
        if (owned != nullptr) {
            entry = *owned;
        } else if (!entry.CopyFrom(&command)) {
            return false;
        }
        if (!curCommands->FindOrAdd(&entry, &id)) {
            if (owned == nullptr) entry.Release();
            return false;
        }
        journal.Command(id, entry);
        taken = owned != nullptr;
        if (added != nullptr) *added = true;
    }
    if (listed != nullptr) *listed = id;
    ListId(group, id);
    return taken;
}

bool K2DREC::ListId(int32_t group, uint16_t id) {
    if (!GroupHasRoom(group)) return false;
    if (curFrames->Append(group, id)) {
        ++fillCount;
        journal.Append(group, id);
    }
    // The command with the bank's last id stays in the bank handed over. Bank kMaxBanks is
    // never handed over by capture: Stop hands it over as the file's last bank.
    if (id >= kMaxBankCommands && swapCount < kMaxBanks - 1 && SwapBanks(kGoingOn)) {
        journal.BankSwap(swapCount, swapCount % 3 == 0);
        SetBankReady(true);
    }
    return true;
}

void K2DREC::EmitSnapshot() {
    // Keyed by the last tick as it is, not rounded to its frame group.
    const int32_t group = g_lastTick;
    if (kept17.GetBlock() == nullptr) return;
    journal.GroupStart(g_lastTick, group);
    ListCommand(group, kept17, nullptr);
    for (const KRepCommand& command : kept1List)
        ListCommand(group, command, nullptr);
    for (const KRepCommand& command : kept12List)
        ListCommand(group, command, nullptr);
    if (kept20.GetBlock() == nullptr) return;
    ListCommand(group, kept20, nullptr);
    if (kept21.GetBlock() != nullptr) ListCommand(group, kept21, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Draw lists

unsigned K2DREC::EncodeDrawList(int kind, int count, const void* items) {
    if (items == nullptr || count < 0) return 0;
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(draw_list::kLastKind)) return 0;
    const int itemSize = draw_list::ItemSize(kind);
    const int recordSize = draw_list::RecordSize(kind);
    const int64_t total = static_cast<int64_t>(count) * recordSize;
    if (total > kEncodingAreaSize) return 0;
    const auto* source = static_cast<const uint8_t*>(items);
    if (!draw_list::IsEncoded(kind)) {
        if (total > 0) std::memcpy(encodingArea, source, static_cast<size_t>(total));
        return static_cast<unsigned>(total);
    }
    if (count == 0) return 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = source + static_cast<size_t>(i) * itemSize;
        uint8_t* record = encodingArea + static_cast<size_t>(i) * recordSize;
        if (!EncodeItem(kind, item, record)) return 0;
    }
    return static_cast<unsigned>(total);
}

bool K2DREC::InternPoint(const uint8_t* hostPoint, uint8_t* idField) {
    const KRepPackedPoint packed = KRepPackedPoint::Pack(KRepPoint::FromBytes(hostPoint));
    uint16_t id = 0;
    if (curPoints->FindOrAdd(&packed, &id)) journal.Point(id, packed);
    // 0: the point table is full. The list is refused rather than pointing at no point.
    if (id == 0) return false;
    EncodeU16(idField, id);
    return true;
}

bool K2DREC::EncodeItem(int kind, const uint8_t* item, uint8_t* record) {
    // The interning order fixes the ids: name, named reference, point 2, point 1, then for
    // kind 5 points 3 and 4. A name without a zero byte in its 128 bytes is taken whole
    // rather than read beyond the field.
    const auto* name = reinterpret_cast<const char*>(item + draw_list::kItemName);
    const void* end = std::memchr(name, 0, draw_list::kItemNameSize);
    const int nameLength = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - name)
                                          : draw_list::kItemNameSize;
    const uint16_t nameId = InternString(name, nameLength);
    if (nameId == 0) return false;

    const KRepNamedRef ref = KRepNamedRef::Make(
        DecodeI32(item + draw_list::kItemRefValue), item[draw_list::kItemRefByte1],
        item[draw_list::kItemRefByte2], item[draw_list::kItemRefField3], nameId);
    uint16_t refId = 0;
    if (namedRefs.FindOrAdd(&ref, &refId)) journal.NamedRef(refId, ref);
    if (refId == 0) return false;
    EncodeU16(record + draw_list::kRecNamedRef, refId);

    EncodeU8(record + draw_list::kRecItemByte, item[draw_list::kItemByte]);
    if (kind == 3) {
        EncodeI32(record + draw_list::kRecKind3Value, DecodeI32(item + draw_list::kItemKind3Value));
    } else {
        EncodeU32(record + draw_list::kRecKind3Value, 0);
    }

    if (!InternPoint(item + draw_list::kItemPoint2, record + draw_list::kRecPoint2)) return false;
    if (!InternPoint(item + draw_list::kItemPoint1, record + draw_list::kRecPoint1)) return false;

    if (kind == 4 || kind == 5 || kind == 7)
        PackXY(item + draw_list::kItemXY1, record + draw_list::kRecXY1);
    if (kind == 4 || kind == 5) PackXY(item + draw_list::kItemXY2, record + draw_list::kRecXY2);
    if (kind == 7) {
        for (int v = 0; v < draw_list::kValueCount; ++v)
            EncodeI32(record + draw_list::kRecValues + 4 * v,
                      DecodeI32(item + draw_list::kItemValues + 4 * v));
    }
    if (kind == 5) {
        if (!InternPoint(item + draw_list::kItemPoint3, record + draw_list::kRecPoint3))
            return false;
        if (!InternPoint(item + draw_list::kItemPoint4, record + draw_list::kRecPoint4))
            return false;
    }
    return true;
}

}  // namespace yq
