#include "journal/KRepJournal.h"

#include <cstring>
#include <utility>

#include "journal/KRepJournalFormat.h"
#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq {

namespace jf = journal_format;

namespace {

std::atomic<bool> g_disabled{false};

// Room every record but the gap record leaves free in the queue, so that the gap record always
// fits right after the last record queued before a gap.
constexpr uint32_t kGapRoom = KRepJournalQueue::kLengthSize + jf::kGapSize;

// Where a popped record goes when nothing keeps it.
constexpr auto kDrop = [](uint32_t, uint8_t) -> uint8_t* { return nullptr; };

// A command record crosses the queue as a reference to its block instead of the block's bytes
// (most of a busy recording's journal), and the consumer writes the file's command record from
// the block. The block lies in the bank's table, which keeps it unchanged until the consumer has
// taken the record (KRepJournal::Command). Its bytes in the queue:
//   0 u8 kQueuedCommand   1 u16 id   3 i32 type   (as the file's command record, but the kind)
//   7 u16 block size      9 the block's address (a pointer's bytes, in the machine's own order)
// Only this process reads them, so the address needs no fixed width. Ordering: capture writes
// the block into the table before it queues the reference, and the queue's publish is a release
// store that the consumer's pop reads with acquire, so the consumer sees the block's bytes
// whole. The consumer announces the record taken (Taken, a release store) only after it has
// copied them, and the table's owner reads that count with acquire before it empties the table.
constexpr uint8_t kQueuedCommand = 0x80;  // no kind of the file takes it
constexpr int kQueuedSizeOffset = jf::kCommandBlockOffset;
constexpr int kQueuedAddressOffset = kQueuedSizeOffset + 2;
constexpr uint32_t kQueuedCommandSize = kQueuedAddressOffset + sizeof(const uint8_t*);
static_assert(kQueuedCommand > jf::kResync);

bool Due(int64_t sinceMs, int ms) {
    return platform::MonotonicMs() - sinceMs >= ms;
}

// The record of a fixed-size table entry (a named reference, a point): its kind, its id, then
// the entry's bytes, which end the record.
template <class Entry, size_t N>
void PutFixedEntry(uint8_t (&record)[N], uint8_t kind, uint16_t id, const Entry& entry) {
    static_assert(N == jf::kIdOffset + 2 + sizeof entry.bytes);
    record[jf::kKindOffset] = kind;
    EncodeU16(record + jf::kIdOffset, id);
    std::memcpy(record + N - sizeof entry.bytes, entry.bytes, sizeof entry.bytes);
}
static_assert(jf::kNamedRefBytesOffset == jf::kIdOffset + 2 &&
              jf::kPointBytesOffset == jf::kIdOffset + 2);

}  // namespace

KRepJournal::KRepJournal(size_t queueSize)
    : queue_(queueSize), run_(jf::kRunIdsOffset + jf::kMaxRunIds * jf::kRunIdSize) {}

void KRepJournal::SetDisabledForTesting(bool disabled) {
    g_disabled.store(disabled, std::memory_order_relaxed);
}

std::string KRepJournal::PathFor(const char* tempPath) {
    return std::string(tempPath != nullptr ? tempPath : "") + jf::kSuffix;
}

const char* KRepJournal::TempNameOf(const char* tempPath) {
    const char* name = tempPath;
    for (const char* at = tempPath; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    return name;
}

bool KRepJournal::Begin(const char* tempPath, const KRepHeader& header, uint8_t mark) {
    active_ = false;
    writer_.Close();
    // No writer thread runs: whatever a previous recording left in the queue goes, unread (its
    // command references may point into tables emptied since). The counts start anew, also for
    // a recording without a journal, so that a wait for the consumer (TakenRecords) always
    // ends.
    while (queue_.PopInto(kDrop)) {
    }
    runIds_ = 0;
    gapOpen_ = gapQueued_ = pointsRestarted_ = false;
    stringsQueued_ = refsQueued_ = pointsQueued_ = 0;
    refuseForTesting_ = 0;
    queuedRecords_ = writtenRecords_ = takenRecords_ = 0;
    flushedRecords_.store(0, std::memory_order_release);
    takenRecordsSeen_.store(0, std::memory_order_release);
    if (tempPath == nullptr || tempPath[0] == '\0') return false;
    if (g_disabled.load(std::memory_order_relaxed)) return false;
    lastGroup_ = -1;
    mark_ = mark;
    if (!writer_.Open(PathFor(tempPath).c_str())) return false;

    const char* name = TempNameOf(tempPath);
    size_t nameSize = std::strlen(name);
    if (nameSize > static_cast<size_t>(jf::kMaxNameSize)) nameSize = jf::kMaxNameSize;
    std::vector<uint8_t> body(static_cast<size_t>(jf::kBeginNameOffset) + nameSize);
    body[jf::kKindOffset] = jf::kBegin;
    std::memcpy(body.data() + jf::kBeginMagicOffset, jf::kMagic, sizeof jf::kMagic);
    EncodeU16(body.data() + jf::kBeginVersionOffset, jf::kVersion);
    std::memcpy(body.data() + jf::kBeginHeaderOffset, header.Data(), jf::kBeginHeaderSize);
    body[jf::kBeginMarkOffset] = mark;
    EncodeU16(body.data() + jf::kBeginNameLengthOffset, static_cast<uint16_t>(nameSize));
    std::memcpy(body.data() + jf::kBeginNameOffset, name, nameSize);
    writer_.Append(body.data(), static_cast<uint32_t>(body.size()));

    if (!writer_.Sync()) {
        writer_.Remove();
        return false;
    }
    lastFlush_ = lastSync_ = platform::MonotonicMs();
    dirty_ = unsynced_ = false;
    active_ = true;
    return true;
}

bool KRepJournal::Push(const uint8_t* head, uint32_t headSize, const void* tail,
                       uint32_t tailSize) {
    if (!active_) return false;
    if (refuseForTesting_ > 0) {
        --refuseForTesting_;
        if (!gapOpen_) OpenGap();
        return false;
    }
    if (gapOpen_) {
        TryQueueGap();
        return false;
    }
    if (queue_.Push(head, headSize, tail, tailSize, kGapRoom)) {
        ++queuedRecords_;
        return true;
    }
    OpenGap();
    return false;
}

void KRepJournal::OpenGap() {
    // Nothing after a lost record can be replayed until capture's tables are given anew: drop
    // everything until the next resync, and mark the place.
    gapOpen_ = true;
    gapQueued_ = pointsRestarted_ = false;
    refused_.fetch_add(1, std::memory_order_relaxed);
    TryQueueGap();
}

void KRepJournal::TryQueueGap() {
    if (gapQueued_ || refuseForTesting_ > 0) return;
    uint8_t raw[jf::kGapSize];
    raw[jf::kKindOffset] = jf::kGap;
    EncodeU32(raw + jf::kGapLostOffset, 1);
    gapQueued_ = queue_.Push(raw, sizeof raw);
    if (gapQueued_) ++queuedRecords_;
}

bool KRepJournal::TryResync(int32_t swapCount, bool pointsSwapped, const KRepStringDict& strings,
                            const KRepNamedRefDict& refs, const KRepPointDict& points) {
    // Everything at once or nothing: a resync cut short would be a second gap.
    const uint16_t firstPoint = pointsRestarted_ ? 1 : static_cast<uint16_t>(pointsQueued_ + 1);
    uint64_t need = KRepJournalQueue::kLengthSize + jf::kResyncSize;
    for (int id = stringsQueued_ + 1; id <= strings.Count(); ++id)
        need += KRepJournalQueue::kLengthSize + jf::kStringTextOffset +
                strings.KeyById(static_cast<uint16_t>(id))->length;
    need += uint64_t{KRepJournalQueue::kLengthSize + jf::kNamedRefSize} *
            static_cast<uint64_t>(refs.Count() - refsQueued_);
    if (points.Count() >= firstPoint)
        need += uint64_t{KRepJournalQueue::kLengthSize + jf::kPointSize} *
                static_cast<uint64_t>(points.Count() - firstPoint + 1);
    if (refuseForTesting_ > 0 || need + kGapRoom > queue_.Room()) return false;

    uint8_t raw[jf::kResyncSize];
    raw[jf::kKindOffset] = jf::kResync;
    EncodeI32(raw + jf::kResyncSwapCountOffset, swapCount);
    raw[jf::kResyncPointsOffset] = pointsSwapped ? 1 : 0;
    raw[jf::kResyncRestartedOffset] = pointsRestarted_ ? 1 : 0;
    raw[jf::kResyncMarkOffset] = mark_;
    if (!queue_.Push(raw, sizeof raw, nullptr, 0, kGapRoom)) return false;
    ++queuedRecords_;
    gapOpen_ = false;
    const int stringCount = strings.Count();
    for (int id = stringsQueued_ + 1; id <= stringCount; ++id) {
        const KRepString* text = strings.KeyById(static_cast<uint16_t>(id));
        String(static_cast<uint16_t>(id), reinterpret_cast<const char*>(text->bytes), text->length);
    }
    const int refCount = refs.Count();
    for (int id = refsQueued_ + 1; id <= refCount; ++id)
        NamedRef(static_cast<uint16_t>(id), *refs.KeyById(static_cast<uint16_t>(id)));
    pointsQueued_ = static_cast<uint16_t>(firstPoint - 1);
    const int pointCount = points.Count();
    for (int id = firstPoint; id <= pointCount; ++id)
        Point(static_cast<uint16_t>(id), *points.KeyById(static_cast<uint16_t>(id)));
    pointsRestarted_ = false;
    return true;
}

void KRepJournal::String(uint16_t id, const char* bytes, size_t size) {
    if (!active_) return;
    uint8_t head[jf::kStringTextOffset];
    head[jf::kKindOffset] = jf::kString;
    EncodeU16(head + jf::kIdOffset, id);
    if (size > static_cast<size_t>(jf::kMaxStringSize)) size = jf::kMaxStringSize;
    if (Push(head, sizeof head, bytes, static_cast<uint32_t>(size))) stringsQueued_ = id;
}

void KRepJournal::NamedRef(uint16_t id, const KRepNamedRef& ref) {
    uint8_t raw[jf::kNamedRefSize];
    PutFixedEntry(raw, jf::kNamedRef, id, ref);
    if (Push(raw, sizeof raw)) refsQueued_ = id;
}

void KRepJournal::Point(uint16_t id, const KRepPackedPoint& point) {
    uint8_t raw[jf::kPointSize];
    PutFixedEntry(raw, jf::kPoint, id, point);
    if (Push(raw, sizeof raw)) pointsQueued_ = id;
}

void KRepJournal::Command(uint16_t id, const KRepCommand& command) {
    if (!active_ || command.GetBlock() == nullptr) return;
    uint8_t raw[kQueuedCommandSize];
    raw[jf::kKindOffset] = kQueuedCommand;
    EncodeU16(raw + jf::kIdOffset, id);
    EncodeI32(raw + jf::kCommandTypeOffset, command.GetType());
    EncodeU16(raw + kQueuedSizeOffset, command.BlockSize());
    const uint8_t* const block = command.GetBlock();
    std::memcpy(raw + kQueuedAddressOffset, &block, sizeof block);
    Push(raw, sizeof raw);
}

void KRepJournal::Append(int32_t group, uint16_t id) {
    // One per listed id: written straight into the queue where it can, so that its bytes are
    // not stored once and loaded again for a copy; Push decides every other case (a gap, the
    // room kept for the gap record).
    if (!active_) return;
    uint8_t* out =
        refuseForTesting_ == 0 && !gapOpen_ ? queue_.Reserve(jf::kAppendSize, kGapRoom) : nullptr;
    if (out != nullptr) {
        out[jf::kKindOffset] = jf::kAppend;
        EncodeI32(out + jf::kAppendGroupOffset, group);
        EncodeU16(out + jf::kAppendIdOffset, id);
        queue_.Publish(jf::kAppendSize);
        ++queuedRecords_;
        return;
    }
    uint8_t raw[jf::kAppendSize];
    raw[jf::kKindOffset] = jf::kAppend;
    EncodeI32(raw + jf::kAppendGroupOffset, group);
    EncodeU16(raw + jf::kAppendIdOffset, id);
    Push(raw, sizeof raw);
}

void KRepJournal::BankSwap(int32_t swapCount, bool pointsSwapped, const KRepStringDict& strings,
                           const KRepNamedRefDict& refs, const KRepPointDict& points) {
    if (!active_) return;
    if (gapOpen_) {
        // The swap gives capture an empty bank: what recovery needs to go on from here is the
        // tables that outlive a bank, and the banks before, which the temporary file holds.
        if (pointsSwapped) pointsRestarted_ = true;
        TryQueueGap();
        if (gapQueued_) TryResync(swapCount, pointsSwapped, strings, refs, points);
        return;
    }
    uint8_t raw[jf::kBankSwapSize];
    raw[jf::kKindOffset] = jf::kBankSwap;
    EncodeI32(raw + jf::kSwapCountOffset, swapCount);
    raw[jf::kSwapPointsOffset] = pointsSwapped ? 1 : 0;
    if (Push(raw, sizeof raw)) {
        if (pointsSwapped) pointsQueued_ = 0;
    } else if (pointsSwapped) {
        pointsRestarted_ = true;
    }
}

void KRepJournal::QueueGroupStart(int32_t tick, int32_t group) {
    lastGroup_ = group;
    uint8_t raw[jf::kGroupStartSize];
    raw[jf::kKindOffset] = jf::kGroupStart;
    EncodeI32(raw + jf::kGroupStartTickOffset, tick);
    EncodeI32(raw + jf::kGroupStartGroupOffset, group);
    Push(raw, sizeof raw);
}

void KRepJournal::Mark(uint8_t mark) {
    if (!active_ || mark == mark_) return;
    mark_ = mark;
    uint8_t raw[jf::kMarkSize];
    raw[jf::kKindOffset] = jf::kCaptureMark;
    raw[jf::kMarkOffset] = mark;
    Push(raw, sizeof raw);
}

void KRepJournal::Stop(int32_t lastTick) {
    uint8_t raw[jf::kStopSize];
    raw[jf::kKindOffset] = jf::kStop;
    EncodeI32(raw + jf::kStopTickOffset, lastTick);
    Push(raw, sizeof raw);
    active_ = false;
}

bool KRepJournal::WriteQueued() {
    bool wrote = false;
    if (!writer_.IsOpen()) {
        while (queue_.PopInto(kDrop)) {
            Taken();
            wrote = true;
        }
        return wrote;
    }
    // Each record goes from the ring straight into the writer's batch, framed there; a command
    // reference is taken out and its record written from the block it names; an append joins
    // the run of the appends of its group popped right before it, written once something else
    // comes, the group changes, the run is full or the queue is empty (a run never waits for
    // records this drain has not popped).
    uint8_t* placed = nullptr;
    uint32_t placedSize = 0;
    enum class Popped { kRecord, kCommand, kAppend } popped = Popped::kRecord;
    uint8_t queued[kQueuedCommandSize];
    uint8_t append[jf::kAppendSize];
    const auto intoBatch = [&](uint32_t size, uint8_t first) {
        if (first == kQueuedCommand && size == kQueuedCommandSize) {
            popped = Popped::kCommand;
            return placed = queued;
        }
        if (first == jf::kAppend && size == jf::kAppendSize) {
            popped = Popped::kAppend;
            return placed = append;
        }
        popped = Popped::kRecord;
        if (runIds_ != 0) WriteRun();
        placedSize = size;
        return placed = writer_.StartAppend(size);
    };
    while (queue_.PopInto(intoBatch)) {
        if (popped == Popped::kAppend) {
            const int32_t group = DecodeI32(append + jf::kAppendGroupOffset);
            if (runIds_ != 0 && (group != runGroup_ || runIds_ == jf::kMaxRunIds)) WriteRun();
            runGroup_ = group;
            std::memcpy(run_.data() + jf::kRunIdsOffset + runIds_ * jf::kRunIdSize,
                        append + jf::kAppendIdOffset, jf::kRunIdSize);
            ++runIds_;
        } else {
            if (runIds_ != 0) WriteRun();
            if (popped == Popped::kCommand) {
                WriteCommand(queued);
            } else if (placed != nullptr) {
                writer_.FinishAppend(placedSize);
                ++writtenRecords_;
            }
        }
        Taken();
        dirty_ = unsynced_ = wrote = true;
    }
    if (runIds_ != 0) WriteRun();
    return wrote;
}

void KRepJournal::WriteRun() {
    // A run of one is written as the append it is, as journals without runs hold it.
    const uint32_t ids = runIds_;
    runIds_ = 0;
    uint8_t* body = run_.data();
    uint32_t size = jf::kAppendSize;
    if (ids == 1) {
        static_assert(jf::kAppendGroupOffset == jf::kRunGroupOffset);
        std::memmove(body + jf::kAppendIdOffset, body + jf::kRunIdsOffset, jf::kRunIdSize);
        body[jf::kKindOffset] = jf::kAppend;
    } else {
        size = jf::kRunIdsOffset + ids * jf::kRunIdSize;
        body[jf::kKindOffset] = jf::kAppendRun;
        EncodeU16(body + jf::kRunCountOffset, static_cast<uint16_t>(ids));
    }
    EncodeI32(body + jf::kRunGroupOffset, runGroup_);
    uint8_t* out = writer_.StartAppend(size);
    if (out == nullptr) return;
    std::memcpy(out, body, size);
    writer_.FinishAppend(size);
    // Every append the run stands for is in the writer's hands with it.
    writtenRecords_ += ids;
}

void KRepJournal::WriteCommand(const uint8_t* queued) {
    const uint16_t blockSize = DecodeU16(queued + kQueuedSizeOffset);
    const uint8_t* block = nullptr;
    std::memcpy(&block, queued + kQueuedAddressOffset, sizeof block);
    const uint32_t size = jf::kCommandBlockOffset + uint32_t{blockSize};
    uint8_t* out = writer_.StartAppend(size);
    if (out == nullptr) return;
    std::memcpy(out, queued, jf::kCommandBlockOffset);
    out[jf::kKindOffset] = jf::kCommand;
    std::memcpy(out + jf::kCommandBlockOffset, block, blockSize);
    writer_.FinishAppend(size);
    ++writtenRecords_;
}

void KRepJournal::Taken() {
    // After every byte of the record, and of the block it named, has been read: whoever sees
    // the count (acquire) may reuse them.
    takenRecordsSeen_.store(++takenRecords_, std::memory_order_release);
}

void KRepJournal::Flushed() {
    flushedRecords_.store(writtenRecords_, std::memory_order_release);
}

bool KRepJournal::Pump() {
    // Capture's first write to each page of a fresh ring would take a page fault on its thread.
    if (writer_.IsOpen()) queue_.PopulateAhead(kPopulateWindow);
    const bool wrote = WriteQueued();
    if (!writer_.IsOpen()) return wrote;
    if (dirty_ && Due(lastFlush_, kFlushMs)) {
        writer_.Flush();
        Flushed();
        dirty_ = false;
        lastFlush_ = platform::MonotonicMs();
    }
    if (unsynced_ && Due(lastSync_, kSyncMs)) {
        writer_.Sync();
        Flushed();
        unsynced_ = false;
        lastSync_ = lastFlush_ = platform::MonotonicMs();
    }
    return wrote;
}

void KRepJournal::Flush() {
    WriteQueued();
    if (!writer_.IsOpen()) return;
    writer_.Flush();
    Flushed();
    dirty_ = false;
    lastFlush_ = platform::MonotonicMs();
}

void KRepJournal::Sync() {
    WriteQueued();
    if (!writer_.IsOpen()) return;
    writer_.Sync();
    Flushed();
    dirty_ = unsynced_ = false;
    lastSync_ = lastFlush_ = platform::MonotonicMs();
}

void KRepJournal::Finish(bool remove) {
    if (remove) {
        // The packed file is complete: what the journal still holds is no longer needed.
        WriteQueued();
        writer_.Remove();
    } else {
        // The journal stays as the recording's only way back: it goes to the disk first.
        Sync();
        writer_.Close();
    }
}

}  // namespace yq
