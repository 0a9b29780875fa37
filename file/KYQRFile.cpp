/*
 * Creates, writes, reads, packs and unpacks a replay file made of a header at offset 0 followed by
 * appended sections. The writers append a section at the end of the stream and note its offset in
 * header_ in memory, so WriteHeader has to run after them to bring the offsets into the file. The
 * readers go the other way: ReadHeader fills header_, then each reader takes its offset from there
 * and reads through ReadSource. That source can be a memory image while a background writer still
 * fills the stream after an unpack. headerLock_ guards header_, and failed writes collect in
 * writeFailed_.
 */
#include "file/KYQRFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "file/KRepImageFollower.h"
#include "file/KRepPackAhead.h"
#include "file/KRepParallelDeflate.h"
#include "file/KRepSectionReader.h"
#include "file/KRepUnpackedImage.h"
#include "file/KRepWriteBehind.h"
#include "file/ReplayFormat.h"
#include "model/KRepCommand.h"
#include "model/KRepNamedRef.h"
#include "model/KRepOwnedCommand.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"
#include "platform/KLockGuard.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace yq {

namespace rf = replay_format;

KYQRFile::KYQRFile(std::FILE* borrowed) : KRepFile(borrowed) {}

KYQRFile::~KYQRFile() {
    // The writer's helper writes to the stream, which the base closes after this.
    AbandonUnpackWrites();
}

// Ends the background writer first, because it writes to the stream the base is about to close.
// The result is the base's alone; a failure of the queued writes is kept in writeFailed_.
int KYQRFile::Close() {
    FinishUnpackWrites();
    return KRepFile::Close();
}

// Picks what the section readers read: a source set explicitly wins, then the held memory image,
// then this file. The image must come before the file, since the file may still lack bytes the
// writer has queued.
IFile* KYQRFile::ReadSource() {
    if (readSource_ != nullptr) return readSource_;
    if (imageHeld_) return imageReader_.get();
    return this;
}

// ---------------------------------------------------------------------------------------------
// Temporary file

bool KYQRFile::CreateTemp(int forPlayback) {
    // An open stream is never replaced here; the caller closes it first.
    if (HasStream()) return false;

    char directory[kPathCapacity] = {};
    size_t length = platform::GetExecutablePath(directory, sizeof directory);
    if (length == 0) return false;
    // Keep the directory with its trailing separator. The search stops at the second character,
    // so a path whose only separator is its first character is used whole.
    for (size_t i = length - 1; i >= 1; --i) {
        // For "/opt/yq/app" the last separator is at index 7, so the cut at index 8 leaves
        // "/opt/yq/".
        if (directory[i] == platform::kPathSeparator) {
            directory[i + 1] = '\0';
            break;
        }
    }

    char stamp[64] = {};
    if (platform::FormatLocalTimeStamp(stamp, sizeof stamp) == 0) return false;

    char path[kPathCapacity] = {};
    std::FILE* created = nullptr;
    // The first name is the bare stamp, later ones add -1, -2 and so on. A creation that fails for
    // whatever reason moves on to the next name, up to kMaxNameAttempts names in all.
    for (int attempt = 0; attempt < kMaxNameAttempts && created == nullptr; ++attempt) {
        const int written = attempt == 0
                                ? std::snprintf(path, sizeof path, "%s%s%s.yqr", directory,
                                                platform::kTempFolder, stamp)
                                : std::snprintf(path, sizeof path, "%s%s%s-%d.yqr", directory,
                                                platform::kTempFolder, stamp, attempt);
        // snprintf returns the length it needed without the terminator, so a result equal to the
        // capacity already means a cut path, which would name a different file.
        if (written < 0 || written >= kPathCapacity) return false;
        // The attempts share one folder, so it is made only before the first of them.
        if (attempt == 0 && !platform::MakeParentFolders(path)) return false;
        created = platform::CreateFileExclusive(path);
    }
    // The created stream belongs to this function until Adopt accepts it, hence the close here
    // when Adopt refuses.
    if (created == nullptr || !Adopt(created)) {
        if (created != nullptr) platform::CloseFile(created);
        return false;
    }
    // Remembered only once the file is ours, because RemoveTemp deletes whatever this names.
    std::memcpy(tempPath_, path, sizeof tempPath_);
    // The flag is sticky; clearing it keeps failures of an earlier file from counting against this
    // one.
    writeFailed_.store(false, std::memory_order_relaxed);

    // A recording needs the header's room taken at once: BeginSection appends at the end of the
    // file, and in an empty file the first section would land at offset 0, where the header goes.
    // With any other value the file stays empty.
    if (forPlayback == 0) {
        {
            platform::KLockGuard guard(headerLock_);
            header_.Clear();
            headerShort_ = false;
            captureMark_.store(0, std::memory_order_relaxed);
        }
        // Called after the guard's scope has ended, because HeaderCopy takes headerLock_ itself.
        WriteHeader(nullptr);
    }
    return true;
}

// Works only after the stream is closed. The path is forgotten only when the removal succeeded, so
// a failed one can be tried again, while a call after a success returns false.
bool KYQRFile::RemoveTemp() {
    if (HasStream() || tempPath_[0] == '\0') return false;
    if (!platform::RemoveFile(tempPath_)) return false;
    tempPath_[0] = '\0';
    return true;
}

// ---------------------------------------------------------------------------------------------
// Header

void KYQRFile::SetHeaderInfo(const char* text, int value) {
    // A null text leaves the whole header as it was, magic and version included. The change is in
    // memory until WriteHeader runs.
    if (text == nullptr) return;
    platform::KLockGuard guard(headerLock_);
    header_.SetMagic();
    header_.SetVersion(KRepHeader::kCurrentVersion);
    header_.SetText(text);
    header_.SetValue(value);
}

// Stored outside header_, so that setting it never waits for headerLock_. Header, HeaderCopy and
// through it WriteHeader(nullptr) merge the mark in.
void KYQRFile::SetCaptureMark(uint8_t value) {
    captureMark_.store(value, std::memory_order_relaxed);
}

// Writes `block`, or a snapshot of header_ when it is null, over the start of the file. The result
// is true even if the write fails; callers learn of that from writeFailed_. The position is left
// behind the header, so an append has to seek first, as BeginSection does.
bool KYQRFile::WriteHeader(const void* block) {
    // Declared out here because `block` may point into it until the write is done.
    KRepHeader copy;
    if (block == nullptr) {
        copy = HeaderCopy();
        block = copy.Data();
    }
    if (Seek(0, 0) != 1 || Write(block, KRepHeader::kSize, 1) != 1)
        writeFailed_.store(true, std::memory_order_relaxed);
    return true;
}

bool KYQRFile::FlushWrites() {
    if (Flush() == 1) return true;
    writeFailed_.store(true, std::memory_order_relaxed);
    return false;
}

// Reads the version byte first, as it decides how long the header is, then reads that many bytes
// from the start. An unreadable version counts as 0. The file is read before the lock is taken, so
// other users of header_ do not wait for the disk.
KRepHeader* KYQRFile::ReadHeader() {
    IFile* source = ReadSource();
    uint8_t version = 0;
    source->Seek(0, 0);
    source->Seek(KRepHeader::kVersionOffset, 0);
    if (source->Read(&version, 1, 1) != 1) version = 0;
    source->Seek(0, 0);
    const int wanted = KRepHeader::SizeForVersion(version);
    uint8_t raw[KRepHeader::kSize] = {};
    // Items of one byte, so a short file gives the number of bytes it really had instead of plain
    // failure.
    int got = source->Read(raw, 1, wanted);
    if (got < 0) got = 0;

    platform::KLockGuard guard(headerLock_);
    // Bytes the file did not hold are zero in `raw`, so no stale value survives in the range.
    std::memcpy(header_.Data(), raw, static_cast<size_t>(wanted));
    // Remembered for CheckMagic, which refuses a header cut off by the end of the file even if its
    // magic was read.
    headerShort_ = got < wanted;
    // Header and HeaderCopy put this value over the one in header_; without the store a mark from
    // before the read would replace the one just read.
    captureMark_.store(header_.CaptureMark(), std::memory_order_relaxed);
    return &header_;
}

// The lock covers only the merging of the mark, not the caller's later use of the reference.
// HeaderCopy gives a snapshot taken wholly under the lock.
KRepHeader& KYQRFile::Header() {
    platform::KLockGuard guard(headerLock_);
    header_.SetCaptureMark(captureMark_.load(std::memory_order_relaxed));
    return header_;
}

KRepHeader KYQRFile::HeaderCopy() {
    platform::KLockGuard guard(headerLock_);
    KRepHeader copy = header_;
    copy.SetCaptureMark(captureMark_.load(std::memory_order_relaxed));
    return copy;
}

// Judges the header already in memory, so ReadHeader comes first. Returns the size of the read
// source, and 0 for a short header, a wrong magic, or an empty or unknown size alike.
int KYQRFile::CheckMagic() {
    {
        platform::KLockGuard guard(headerLock_);
        if (headerShort_ || !header_.HasMagic()) return 0;
    }
    const int size = ReadSource()->Size();
    return size > 0 ? size : 0;
}

// ---------------------------------------------------------------------------------------------
// Section writers

int KYQRFile::BeginSection() {
    // At the end of the file the size is also the offset where the next byte lands, which is the
    // section's offset. A missing stream, a failed seek and a negative size all give a negative
    // result and set writeFailed_.
    const int offset = HasStream() && Seek(0, 2) == 1 ? Size() : -1;
    if (offset < 0) writeFailed_.store(true, std::memory_order_relaxed);
    return offset;
}

bool KYQRFile::WriteAll(const void* data, int size) {
    // An empty piece, such as a string of length 0 or a group without ids, counts as written
    // without a call to Write, so it cannot be mistaken for a failed write.
    if (size == 0) return true;
    // Written as one item, so a partly written piece is a failure.
    if (Write(data, size, 1) == 1) return true;
    writeFailed_.store(true, std::memory_order_relaxed);
    return false;
}

// Banks are numbered from 1: with two banks present the new one is number 3, the count becomes 3
// and BankOffset(3) is the end of the file. The count is read and raised under two separate locks,
// so only one thread at a time may add banks.
int KYQRFile::BeginBankSection() {
    int bank;
    {
        platform::KLockGuard guard(headerLock_);
        bank = header_.BankCount();
    }
    if (bank >= KRepHeader::kMaxBanks) return -1;
    // The header changes only once the offset is known; a failure here leaves count and offsets as
    // they were.
    const int offset = BeginSection();
    if (offset < 0) return -1;
    {
        platform::KLockGuard guard(headerLock_);
        header_.SetBankCount(static_cast<uint8_t>(bank + 1));
        header_.SetBankOffset(bank + 1, offset);
    }
    return offset;
}

// Appends one bank: the commands, then the frame groups, each list led by its count. False can
// also mean that entries were left out; the section is still well formed then, since the counts
// cover only what is written.
bool KYQRFile::WriteBank(KRepCommandDict* commands, KRepFrameMap* frames) {
    if (commands == nullptr || frames == nullptr) return false;
    if (BeginBankSection() < 0) return false;

    // `complete` falls when an entry is left out, `written` when a write fails. The &= below does
    // not short-circuit, so the walk goes on after a failed write.
    bool complete = true;
    bool written = true;
    // Shared by the counts, the command heads and the group heads. The group head is the longest:
    // four bytes of group, then two bytes of id count.
    uint8_t raw[rf::kGroupEntryHeadSize];

    // Commands. The count goes first, so the entries that cannot be written are counted out
    // in a first walk.
    auto writable = [](const KRepCommand* command, uint16_t id) {
        // ReadBank refuses id 0 and blocks below the minimum size, so such entries are not written
        // in the first place.
        return id != 0 && command != nullptr && command->GetBlock() != nullptr &&
               command->BlockSize() >= rf::kMinBlockSize;
    };
    const KRepCommand* command = nullptr;
    uint16_t id = 0;
    int32_t count = 0;
    commands->BeginWalk();
    while (commands->NextEntry(&command, &id)) {
        if (writable(command, id))
            ++count;
        else
            complete = false;
    }
    EncodeI32(raw, count);
    written &= WriteAll(raw, rf::kCountSize);
    // This walk has to meet the same entries as the counting one; the dictionary must not change
    // in between, or the count already written would be wrong.
    commands->BeginWalk();
    while (commands->NextEntry(&command, &id)) {
        if (!writable(command, id)) continue;
        const uint16_t size = command->BlockSize();
        EncodeU16(raw, id);
        // The head is the id in bytes 0 and 1, the type in byte 2 and the size in bytes 3 and 4.
        // Only the low eight bits of the type are stored.
        EncodeU8(raw + 2, static_cast<uint8_t>(command->GetType() & 0xFF));
        EncodeU16(raw + 3, size);
        written &= WriteAll(raw, rf::kCommandEntryHeadSize);
        written &= WriteAll(command->GetBlock(), size);
    }

    // Frame groups: negative groups are left out, and so are ids 0 and ids beyond what the
    // 16-bit count can describe.
    count = 0;
    // A group whose ids all get dropped still counts, because the loop below writes it with an id
    // count of 0.
    for (const auto& [group, ids] : frames->Groups()) {
        if (group >= 0)
            ++count;
        else
            complete = false;
    }
    EncodeI32(raw, count);
    written &= WriteAll(raw, rf::kCountSize);
    std::vector<uint8_t> idBytes;
    for (const auto& [group, ids] : frames->Groups()) {
        if (group < 0) continue;
        // clear keeps the memory, so the groups share one buffer.
        idBytes.clear();
        for (uint16_t listed : ids) {
            if (listed == 0) {
                complete = false;
                continue;
            }
            // Measures the ids kept so far, not those listed, so dropped zeros use up no room.
            if (static_cast<int>(idBytes.size()) / rf::kGroupIdSize >= rf::kMaxIdsPerGroup) {
                complete = false;
                break;
            }
            const size_t at = idBytes.size();
            idBytes.resize(at + rf::kGroupIdSize);
            EncodeU16(idBytes.data() + at, listed);
        }
        EncodeI32(raw, group);
        EncodeU16(raw + 4, static_cast<uint16_t>(idBytes.size() / rf::kGroupIdSize));
        written &= WriteAll(raw, rf::kGroupEntryHeadSize);
        written &= WriteAll(idBytes.data(), static_cast<int>(idBytes.size()));
    }
    return complete && written;
}

bool KYQRFile::WriteNamedRefs(KRepNamedRefDict* refs) {
    if (refs == nullptr) return false;
    const int offset = BeginSection();
    if (offset < 0) return false;
    {
        platform::KLockGuard guard(headerLock_);
        // The offset is known to the file only after a later WriteHeader.
        header_.SetNamedRefOffset(offset);
    }
    uint8_t raw[rf::kNamedRefEntrySize];
    // Here BeginWalk itself gives the count, so no counting walk is needed; NextEntry has to yield
    // exactly that many entries.
    const int32_t count = refs->BeginWalk();
    EncodeI32(raw, count);
    bool written = WriteAll(raw, rf::kCountSize);
    const KRepNamedRef* ref = nullptr;
    uint16_t id = 0;
    while (refs->NextEntry(&ref, &id)) {
        EncodeU16(raw, id);
        std::memcpy(raw + 2, ref->bytes, sizeof ref->bytes);
        written &= WriteAll(raw, rf::kNamedRefEntrySize);
    }
    return written;
}

bool KYQRFile::WritePoints(KRepPointDict* points) {
    if (points == nullptr) return false;
    const int offset = BeginSection();
    if (offset < 0) return false;
    {
        platform::KLockGuard guard(headerLock_);
        // The table is chosen by the current bank count, so the points belong to the newest bank
        // and must be written after it is begun and before the next one is.
        header_.SetPointOffset(KRepHeader::PointTableOfBank(header_.BankCount()), offset);
    }
    uint8_t raw[rf::kPointEntrySize];
    const int32_t count = points->BeginWalk();
    EncodeI32(raw, count);
    bool written = WriteAll(raw, rf::kCountSize);
    const KRepPackedPoint* point = nullptr;
    uint16_t id = 0;
    while (points->NextEntry(&point, &id)) {
        EncodeU16(raw, id);
        std::memcpy(raw + 2, point->bytes, sizeof point->bytes);
        written &= WriteAll(raw, rf::kPointEntrySize);
    }
    return written;
}

bool KYQRFile::WriteStrings(KRepStringDict* strings) {
    if (strings == nullptr) return false;
    const int offset = BeginSection();
    if (offset < 0) return false;
    {
        platform::KLockGuard guard(headerLock_);
        header_.SetStringOffset(offset);
    }
    bool complete = true;
    const KRepString* text = nullptr;
    uint16_t id = 0;
    int32_t count = 0;
    strings->BeginWalk();
    while (strings->NextEntry(&text, &id)) {
        // Id 0 is what the reader's table refuses, so it is counted out before the count is
        // written.
        if (id != 0)
            ++count;
        else
            complete = false;
    }
    uint8_t raw[rf::kStringEntryHeadSize];
    EncodeI32(raw, count);
    bool written = WriteAll(raw, rf::kCountSize);
    strings->BeginWalk();
    while (strings->NextEntry(&text, &id)) {
        if (id == 0) continue;
        EncodeU16(raw, id);
        // The length stands in the head and the bytes follow without a terminator; ReadStrings
        // adds one again.
        EncodeU16(raw + 2, text->length);
        written &= WriteAll(raw, rf::kStringEntryHeadSize);
        written &= WriteAll(text->bytes, text->length);
    }
    return complete && written;
}

// Finds the first byte after a bank section. The section does not store its length, so each entry
// is stepped over. From offset 100, one command with a 10-byte block and no groups take 4 + 5 + 10
// + 4 bytes, which gives 123. *end is set only on success.
bool KYQRFile::BankSectionEnd(int32_t offset, int32_t* end) {
    KRepSectionReader in(ReadSource(), &stopCheck_);
    int32_t count = 0;
    if (!in.Begin(offset) || !in.ReadI32(&count) || !in.Fits(count, rf::kCommandEntryHeadSize))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t id = 0;
        uint8_t type = 0;
        uint16_t size = 0;
        if (!in.ReadU16(&id) || !in.ReadU8(&type) || !in.ReadU16(&size) || !in.Skip(size))
            return false;
    }
    if (!in.ReadI32(&count) || !in.Fits(count, rf::kGroupEntryHeadSize)) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t group = 0;
        uint16_t ids = 0;
        if (!in.ReadI32(&group) || !in.ReadU16(&ids) || !in.Skip(int64_t{ids} * rf::kGroupIdSize))
            return false;
    }
    *end = static_cast<int32_t>(in.Position());
    return true;
}

// Entries have one fixed size, so the end is found with a single skip. The product is made in 64
// bits, as a large count would overflow 32.
bool KYQRFile::PointSectionEnd(int32_t offset, int32_t* end) {
    KRepSectionReader in(ReadSource(), &stopCheck_);
    int32_t count = 0;
    if (!in.Begin(offset) || !in.ReadI32(&count) || !in.Fits(count, rf::kPointEntrySize) ||
        !in.Skip(int64_t{count} * rf::kPointEntrySize))
        return false;
    *end = static_cast<int32_t>(in.Position());
    return true;
}

// Appends the bytes from `offset` up to but not including `end` at this file's current position,
// so a Begin call must have moved it to the end. `from` must not be this file, since reading would
// move that position. An empty range succeeds and writes nothing.
bool KYQRFile::CopyFrom(IFile* from, int32_t offset, int32_t end) {
    if (from == nullptr || offset < 0 || end < offset) return false;
    std::vector<uint8_t> piece(64 * 1024);
    // Goes in pieces of up to 65536 bytes: a range of 150000 becomes 65536, 65536 and 18928.
    for (int32_t at = offset; at < end;) {
        const int step = static_cast<int>(
            end - at < static_cast<int32_t>(piece.size()) ? end - at : piece.size());
        if (from->Seek(at, 0) != 1 || from->Read(piece.data(), step, 1) != 1) return false;
        if (!WriteAll(piece.data(), step)) return false;
        at += step;
    }
    return true;
}

// The left side runs first: it registers the bank and moves to the end of the file, where the copy
// then lands. BankSectionEnd gives the matching `end`.
bool KYQRFile::AppendCopiedBank(IFile* from, int32_t offset, int32_t end) {
    return BeginBankSection() >= 0 && CopyFrom(from, offset, end);
}

// Like WritePoints, files the table under the newest bank, so the bank these points belong to is
// appended first.
bool KYQRFile::AppendCopiedPoints(IFile* from, int32_t offset, int32_t end) {
    const int at = BeginSection();
    if (at < 0) return false;
    {
        platform::KLockGuard guard(headerLock_);
        header_.SetPointOffset(KRepHeader::PointTableOfBank(header_.BankCount()), at);
    }
    return CopyFrom(from, offset, end);
}

// ---------------------------------------------------------------------------------------------
// Section readers

namespace {

// No budget means no limit.
bool Charge(KRepBudget* budget, int64_t cost) {
    return budget == nullptr || budget->Take(cost);
}

}  // namespace

// Reads one bank into the two tables. Faults that leave the next entry findable (a small block, a
// wrong size word, a zero or repeated id, a repeated group) are told and passed over; the others
// end the read with false. What was added before that stays in the tables.
bool KYQRFile::ReadBank(KRepCommandDict* commands, KRepFrameMap* frames, uint8_t bank,
                        KRepBudget* budget, KRepBlockArena* arena) {
    if (commands == nullptr || frames == nullptr || bank == 0) return false;
    int32_t offset;
    {
        platform::KLockGuard guard(headerLock_);
        // The bank count comes from the file and may exceed the offsets the header has room for,
        // hence the second test.
        if (bank > header_.BankCount() || bank > KRepHeader::kMaxBanks) return false;
        offset = header_.BankOffset(bank);
    }
    using Observer = IRepReadObserver;
    constexpr Observer::Section kBank = Observer::kBankSection;
    if (observer_ != nullptr) observer_->OnSection(kBank, bank, offset);
    KRepSectionReader in(ReadSource(), &stopCheck_);
    if (!in.Begin(offset)) {
        Fault(kBank, offset, Observer::kOffsetOutsideFile, offset);
        return false;
    }

    int32_t count = 0;
    if (!in.ReadI32(&count)) {
        Fault(kBank, offset, Observer::kEndsEarly);
        return false;
    }
    if (!in.Fits(count, rf::kCommandEntryHeadSize)) {
        Fault(kBank, offset, Observer::kCountTooLarge, count);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The entry's own offset: faults and OnEntry report it, and ReadCommandBlockAt takes it to
        // read the block again.
        const int64_t at = in.Position();
        uint16_t id = 0;
        uint8_t type = 0;
        uint16_t size = 0;
        if (!in.ReadU16(&id) || !in.ReadU8(&type) || !in.ReadU16(&size)) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        // Such a block is refused, but its size still tells where the next entry starts, so the
        // read can go on.
        if (size < rf::kMinBlockSize) {
            Fault(kBank, at, Observer::kBlockTooSmall, size);
            if (!in.Skip(size)) {
                Fault(kBank, at, Observer::kEndsEarly);
                return false;
            }
            if (observer_ != nullptr) observer_->OnEntry(kBank, at, id, type, size, false);
            continue;
        }
        // Tested before the charge and the allocation, so a size the file cannot back costs no
        // memory.
        if (in.Remaining() < size) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        if (!Charge(budget, KRepBudget::CommandCost(size))) {
            Fault(kBank, at, Observer::kOverBudget);
            return false;
        }
        // With an arena the table only borrows the blocks, so the arena must not be reset while
        // `commands` is in use. Without one, each record owns its block and hands it to the table.
        if (arena != nullptr) {
            uint8_t* block = arena->Allocate(size);
            // Running out of memory is no fault of the file, so the observer is not told.
            if (block == nullptr) return false;
            if (!in.ReadBytes(block, size)) {
                Fault(kBank, at, Observer::kEndsEarly);
                return false;
            }
            // A refused entry's bytes stay in the arena until it is reset.
            const uint16_t word = DecodeU16(block);
            bool kept = false;
            // The first two bytes of a block repeat its size; a block where the two disagree is
            // left out.
            if (word != size)
                Fault(kBank, at, Observer::kSizeWordDiffers, word);
            else if (commands->AddBorrowedById(id, KRepCommand(type, block)))
                kept = true;
            else
                Fault(kBank, at, id == 0 ? Observer::kIdZero : Observer::kIdRepeated, id);
            if (observer_ != nullptr) observer_->OnEntry(kBank, at, id, type, size, kept);
            continue;
        }
        KRepOwnedCommand record = KRepOwnedCommand::Allocate(type, size);
        if (!record.HasBlock()) return false;
        if (!in.ReadBytes(record.Block(), size)) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        // A block left out (its size word disagrees, or its id is 0 or taken) is freed by its
        // holder.
        const uint16_t word = DecodeU16(record.Block());
        bool kept = false;
        if (word != size) {
            Fault(kBank, at, Observer::kSizeWordDiffers, word);
        } else if (commands->AddById(id, std::move(record))) {
            kept = true;
        } else {
            Fault(kBank, at, id == 0 ? Observer::kIdZero : Observer::kIdRepeated, id);
        }
        if (observer_ != nullptr) observer_->OnEntry(kBank, at, id, type, size, kept);
    }

    const int64_t groupsAt = in.Position();
    if (!in.ReadI32(&count)) {
        Fault(kBank, groupsAt, Observer::kEndsEarly);
        return false;
    }
    if (!in.Fits(count, rf::kGroupEntryHeadSize)) {
        Fault(kBank, groupsAt, Observer::kCountTooLarge, count);
        return false;
    }
    // Groups that came out of order are put in order however the read ends.
    struct SettleAtEnd {
        KRepFrameMap* frames;
        // Runs at each return below, the failing ones included.
        ~SettleAtEnd() { frames->Settle(); }
    } settle{frames};
    // The fixed part of the cost is taken for all groups at once, before Reserve allocates for
    // them. The loop then charges GroupCost(listed) less GroupCost(0), so that part is not paid
    // twice.
    if (!Charge(budget, int64_t{count} * KRepBudget::GroupCost(0))) {
        Fault(kBank, groupsAt, Observer::kOverBudget);
        return false;
    }
    frames->Reserve(static_cast<size_t>(count), 0);
    std::vector<uint8_t> idBytes;
    std::vector<uint16_t> ids;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = in.Position();
        int32_t group = 0;
        uint16_t listed = 0;
        if (!in.ReadI32(&group) || !in.ReadU16(&listed)) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        if (group < 0) {
            Fault(kBank, at, Observer::kNegativeGroup, group);
            // Close finishes any queued unpack writes and lets go of the held image, which `in`
            // may be reading, so nothing is read after it.
            Close();
            return false;
        }
        if (in.Remaining() < int64_t{listed} * rf::kGroupIdSize) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        if (!Charge(budget, KRepBudget::GroupCost(listed) - KRepBudget::GroupCost(0))) {
            Fault(kBank, at, Observer::kOverBudget);
            return false;
        }
        idBytes.resize(static_cast<size_t>(listed) * rf::kGroupIdSize);
        if (!in.ReadBytes(idBytes.data(), static_cast<int64_t>(idBytes.size()))) {
            Fault(kBank, at, Observer::kEndsEarly);
            return false;
        }
        // Reports the number of ids the file lists, before zeros are dropped.
        if (observer_ != nullptr) observer_->OnGroup(at, group, listed);
        ids.resize(listed);
        size_t kept = 0;
        for (uint16_t k = 0; k < listed; ++k) {
            const uint16_t value = DecodeU16(idBytes.data() + rf::kGroupIdSize * k);
            // Packs the ids in place: a zero is stored but `kept` stays, so the next id overwrites
            // it. Listed ids 7, 0, 9 end as 7, 9 with `kept` at 2.
            ids[kept] = value;
            if (value != 0)
                ++kept;
            else
                Fault(kBank, at + rf::kGroupEntryHeadSize + rf::kGroupIdSize * k,
                      Observer::kGroupIdZero);
        }
        // Only the first `kept` ids count; what lies behind them is left over from the packing.
        if (!frames->AddGroup(group, ids.data(), kept))
            Fault(kBank, at, Observer::kGroupRepeated, group);
    }
    return true;
}

// The shared start of the three table sections: the offset, the count, its fit and its cost
// (`entryCost` per entry, 0 when the entries are charged one by one). False, the fault told,
// when no entry can be read.
bool KYQRFile::BeginTableSection(KRepSectionReader* in, IRepReadObserver::Section section,
                                 int index, int32_t offset, int entrySize, int32_t* count,
                                 KRepBudget* budget, int64_t entryCost) {
    using Observer = IRepReadObserver;
    if (observer_ != nullptr) observer_->OnSection(section, index, offset);
    if (!in->Begin(offset)) {
        Fault(section, offset, Observer::kOffsetOutsideFile, offset);
        return false;
    }
    if (!in->ReadI32(count)) {
        Fault(section, offset, Observer::kEndsEarly);
        return false;
    }
    if (!in->Fits(*count, entrySize)) {
        Fault(section, offset, Observer::kCountTooLarge, *count);
        return false;
    }
    // Charged for the whole table before an entry is read, with the product in 64 bits so that a
    // large count cannot overflow it.
    if (!Charge(budget, int64_t{*count} * entryCost)) {
        Fault(section, offset, Observer::kOverBudget);
        return false;
    }
    return true;
}

// Tells the observer of one table entry; one the table refused has id 0 or an id it holds.
void KYQRFile::TellEntry(IRepReadObserver::Section section, int64_t at, uint16_t id, int size,
                         bool kept) {
    if (observer_ == nullptr) return;
    if (!kept)
        observer_->OnFault(section, at,
                           id == 0 ? IRepReadObserver::kIdZero : IRepReadObserver::kIdRepeated, id);
    // Table entries carry no type, so 0 is passed for it.
    observer_->OnEntry(section, at, id, 0, size, kept);
}

// Reads a single block again at an offset that ReadBank reported. `size` must equal both the
// stored size and the block's own size word, and `block` needs room for that many bytes; it may
// have been overwritten even when the result is false.
bool KYQRFile::ReadCommandBlockAt(int64_t entryAt, int size, uint8_t* block) {
    if (block == nullptr || size < rf::kMinBlockSize || size > rf::kMaxBlockSize || entryAt < 0 ||
        entryAt > INT32_MAX)
        return false;
    KRepSectionReader in(ReadSource(), &stopCheck_);
    uint16_t id = 0;
    uint8_t type = 0;
    uint16_t stored = 0;
    if (!in.Begin(static_cast<int32_t>(entryAt)) || !in.ReadU16(&id) || !in.ReadU8(&type) ||
        !in.ReadU16(&stored) || stored != size || !in.ReadBytes(block, size))
        return false;
    return DecodeU16(block) == size;
}

bool KYQRFile::ReadNamedRefs(KRepNamedRefDict* refs, KRepBudget* budget) {
    if (refs == nullptr) return false;
    int32_t offset;
    {
        platform::KLockGuard guard(headerLock_);
        offset = header_.NamedRefOffset();
    }
    constexpr IRepReadObserver::Section kSection = IRepReadObserver::kNamedRefSection;
    KRepSectionReader in(ReadSource(), &stopCheck_);
    int32_t count = 0;
    if (!BeginTableSection(&in, kSection, 0, offset, rf::kNamedRefEntrySize, &count, budget,
                           KRepBudget::kNamedRefCost))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = in.Position();
        uint8_t raw[rf::kNamedRefEntrySize];
        if (!in.ReadBytes(raw, sizeof raw)) {
            Fault(kSection, at, IRepReadObserver::kEndsEarly);
            return false;
        }
        KRepNamedRef ref;
        std::memcpy(ref.bytes, raw + 2, sizeof ref.bytes);
        const uint16_t id = DecodeU16(raw);
        // The entry is added while the arguments are evaluated, so it reaches the table whether or
        // not an observer is set.
        TellEntry(kSection, at, id, rf::kNamedRefEntrySize, refs->AddById(id, &ref));
    }
    return true;
}

bool KYQRFile::ReadPoints(KRepPointDict* points, uint8_t table, KRepBudget* budget) {
    if (points == nullptr) return false;
    int32_t offset;
    {
        platform::KLockGuard guard(headerLock_);
        // Tables of earlier banks may be read too. The slot limit is tested apart, because the
        // bank count comes from the file.
        if (table > KRepHeader::PointTableOfBank(header_.BankCount()) ||
            table >= KRepHeader::kPointTableSlots)
            return false;
        offset = header_.PointOffset(table);
    }
    constexpr IRepReadObserver::Section kSection = IRepReadObserver::kPointSection;
    KRepSectionReader in(ReadSource(), &stopCheck_);
    int32_t count = 0;
    if (!BeginTableSection(&in, kSection, table, offset, rf::kPointEntrySize, &count, budget,
                           KRepBudget::kPointCost))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = in.Position();
        uint8_t raw[rf::kPointEntrySize];
        if (!in.ReadBytes(raw, sizeof raw)) {
            Fault(kSection, at, IRepReadObserver::kEndsEarly);
            return false;
        }
        KRepPackedPoint point;
        std::memcpy(point.bytes, raw + 2, sizeof point.bytes);
        const uint16_t id = DecodeU16(raw);
        TellEntry(kSection, at, id, rf::kPointEntrySize, points->AddById(id, &point));
    }
    return true;
}

bool KYQRFile::ReadStrings(KRepStringDict* strings, KRepBudget* budget) {
    if (strings == nullptr) return false;
    int32_t offset;
    {
        platform::KLockGuard guard(headerLock_);
        offset = header_.StringOffset();
    }
    constexpr IRepReadObserver::Section kSection = IRepReadObserver::kStringSection;
    KRepSectionReader in(ReadSource(), &stopCheck_);
    int32_t count = 0;
    // Strings differ in length, so the shared start charges nothing and each one is charged in the
    // loop.
    if (!BeginTableSection(&in, kSection, 0, offset, rf::kStringEntryHeadSize, &count, budget, 0))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = in.Position();
        uint16_t id = 0;
        uint16_t length = 0;
        if (!in.ReadU16(&id) || !in.ReadU16(&length) || in.Remaining() < length) {
            Fault(kSection, at, IRepReadObserver::kEndsEarly);
            return false;
        }
        if (!Charge(budget, KRepBudget::StringCost(length))) {
            Fault(kSection, at, IRepReadObserver::kOverBudget);
            return false;
        }
        // One byte more than the length, all zero, so the text ends in a terminator the file does
        // not hold.
        char* text = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
        if (text == nullptr) return false;
        if (!in.ReadBytes(text, length)) {
            std::free(text);
            Fault(kSection, at, IRepReadObserver::kEndsEarly);
            return false;
        }
        const bool kept = strings->AddById(id, text);
        // The table owns the text once it accepts it; a refused one is still ours to free.
        if (!kept) std::free(text);
        TellEntry(kSection, at, id, rf::kStringEntryHeadSize + length, kept);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Packing

bool KYQRFile::PackingPathFor(const char* path, int attempt, char* buffer, int size) {
    if (path == nullptr || buffer == nullptr || size <= 0) return false;
    // Windows' file functions take at most kPathCapacity - 1 characters: a long final path
    // gets a short name in its own folder instead of a longer one.
    const int limit = std::min(size, kPathCapacity);
    int written = std::snprintf(buffer, static_cast<size_t>(size), "%s.%d.part", path, attempt);
    if (written > 0 && written < limit) return true;
    const char* separator = std::strrchr(path, platform::kPathSeparator);
#if defined(_WIN32)
    const char* slash = std::strrchr(path, '/');
    // Windows takes both separators, so the later of the two ends the folder.
    if (slash != nullptr && (separator == nullptr || slash > separator)) separator = slash;
#endif
    // The length includes the separator: for "/r/a.yqr" it is 3, and attempt 0 gives "/r/~0".
    // Without a separator it is 0 and the name stands alone, in the current folder.
    const int folder = separator == nullptr ? 0 : static_cast<int>(separator - path) + 1;
    written = std::snprintf(buffer, static_cast<size_t>(size), "%.*s~%d", folder, path, attempt);
    return written > 0 && written < limit;
}

int KYQRFile::Pack(const char* path, KRepPackAhead* ahead) {
    bool streamFailed = false;
    if (ahead != nullptr && ahead->Usable()) {
        const int size = PackWith(
            path, [this, ahead](IFile* packed) { return ahead->WritePacked(packed, this); },
            &streamFailed);
        // Only a failed stream is packed again from the start below. If the stream was fine but
        // the flush, the close or the replacement failed, that result of 0 is final.
        if (!streamFailed) return size;
    }
    return PackWith(
        path,
        [this](IFile* packed) {
            // Packing starts at the first byte, while the position is wherever the last read or
            // write left it.
            return Seek(0, 0) == 1 && progress_.PackStreamChecked(packed, this);
        },
        &streamFailed);
}

int KYQRFile::PackUsing(const char* path, const std::function<bool(IFile*)>& writeStream) {
    bool streamFailed = false;
    return PackWith(path, writeStream, &streamFailed);
}

int KYQRFile::PackOnHelpers(const char* path, int helpers) {
    return PackUsing(path, [this, helpers](IFile* packed) {
        return KRepParallelDeflate::PackFile(this, packed, helpers);
    });
}

// Writes the packed stream to a new file beside `path` and moves it over `path` at the end, so
// `path` is not touched until the stream is complete. Returns the packed size, or 0 on failure.
// *streamFailed is set only when writeStream itself failed, which is what Pack needs to decide on
// a second try.
int KYQRFile::PackWith(const char* path, const std::function<bool(IFile*)>& writeStream,
                       bool* streamFailed) {
    *streamFailed = false;
    if (path == nullptr || path[0] == '\0') return 0;
    // Only a regular file is ever replaced: a folder, a device or a FIFO at the path stays.
    if (platform::GetPathKind(path) == platform::PathKind::kOther) return 0;
    // Beside the final path, so that the replacement is a rename within one folder.
    char partPath[kPathCapacity + 32] = {};
    KRepFile packed;
    for (int attempt = 0; attempt < kMaxNameAttempts && !packed.HasStream(); ++attempt) {
        if (!PackingPathFor(path, attempt, partPath, static_cast<int>(sizeof partPath))) return 0;
        packed.CreateNew(partPath);
    }
    if (!packed.HasStream()) return 0;
    bool complete = writeStream(&packed);
    *streamFailed = !complete;
    // Flushed before the size is taken, so buffered bytes are counted and a late write error
    // shows. Each step runs even after a failure, so the file is closed before it is moved or
    // removed; Windows commonly refuses both on an open file.
    complete &= packed.Flush() == 1;
    const int size = packed.Size();
    complete &= packed.Close() == 1;
    complete &= size >= 0;
    if (complete) complete = platform::MoveFileReplacing(partPath, path);
    // Whatever went wrong, no part file is to stay behind.
    if (!complete) {
        platform::RemoveFile(partPath);
        return 0;
    }
    return size;
}

int KYQRFile::Unpack(const char* path) {
    if (path == nullptr) return 0;
    KRepFile packed;
    if (packed.OpenRegularForReading(path) != 1) return 0;
    progress_.UnpackStream(this, &packed);
    // Flushed before the size is asked for, which becomes the result.
    Flush();
    const int size = Size();
    packed.Close();
    return size > 0 ? size : 0;
}

namespace {

// What the helper of an UnpackReplayHeld runs: `alongside` on a follower of the image.
struct AlongsideRun {
    // Both pointers lead into the stack frame of UnpackReplayHeld, which therefore waits for the
    // thread before it leaves their scope.
    const std::function<void(IFile*)>* alongside;
    KRepImageFollower* arriving;
};

void RunAlongside(void* context) {
    auto* run = static_cast<AlongsideRun*>(context);
    (*run->alongside)(run->arriving);
}

}  // namespace

// Unpacks into memory and this file at once. On kComplete the image may serve the reads while the
// file is still being written, so the caller must end with FinishUnpackWrites, Close or
// AbandonUnpackWrites; only the finish tells whether the file got all its bytes.
KRepUnpackEnd KYQRFile::UnpackReplayHeld(const char* path,
                                         const std::function<bool()>& stopRequested,
                                         const std::function<void(IFile*)>& alongside) {
    // An earlier unpack may still be writing to this stream from the image that is about to be
    // filled again.
    AbandonUnpackWrites();
    if (path == nullptr) return KRepUnpackEnd::kNoInput;
    KRepFile packed;
    if (packed.OpenRegularForReading(path) != 1) return KRepUnpackEnd::kNoInput;
    // The image and its reader are kept for later unpacks. The allocations return null instead of
    // throwing, so a lack of memory leads to the plain unpack below.
    if (unpackImage_ == nullptr) unpackImage_.reset(new (std::nothrow) KRepUnpackedImage);
    if (unpackImage_ != nullptr && imageReader_ == nullptr)
        imageReader_.reset(new (std::nothrow) KRepImageFollower(unpackImage_.get()));
    std::unique_ptr<KRepWriteBehind> writer(new (std::nothrow) KRepWriteBehind(this));
    KRepUnpackEnd end;
    if (unpackImage_ == nullptr || imageReader_ == nullptr || writer == nullptr) {
        // This way everything is written on the calling thread and `alongside` is not run, so a
        // caller cannot count on its having been called.
        end = progress_.UnpackReplayStream(this, &packed, stopRequested);
    } else {
        // A follower of its own, so the helper's reading does not move the position of
        // imageReader_.
        KRepImageFollower arriving(unpackImage_.get());
        AlongsideRun run{&alongside, &arriving};
        platform::ThreadHandle* helper =
            alongside ? platform::StartHelperThread(&RunAlongside, &run) : nullptr;
        end = progress_.UnpackReplayStream(this, &packed, stopRequested, writer.get(),
                                           unpackImage_.get());
        // However the unpack ended, no byte comes after this: the helper's reads end.
        unpackImage_->Seal();
        // The helper uses `run` and `arriving` from this scope and reads the image, so it must
        // have ended before they go or the image is cleared.
        platform::WaitForThread(helper);
        platform::CloseThread(helper);
        // Reads can be served from memory only if the image has every byte; otherwise ReadSource
        // falls back to the file.
        if (end == KRepUnpackEnd::kComplete && unpackImage_->Whole()) {
            // Still writing: flushed by FinishUnpackWrites.
            unpackWriter_ = std::move(writer);
            // The reader is reused, so its position may come from an earlier unpack.
            imageReader_->Seek(0, 0);
            imageHeld_ = true;
            packed.Close();
            return end;
        }
        // The unpack finished or abandoned the writer; it goes before the pieces it borrowed.
        writer.reset();
        unpackImage_->Clear();
    }
    // The flush runs in any case, but a requested stop keeps its own result; other ends become
    // kWriteFailed when it fails.
    if (Flush() != 1 && end != KRepUnpackEnd::kStopped) end = KRepUnpackEnd::kWriteFailed;
    packed.Close();
    return end;
}

// Waits until the queued bytes are written, then gives up the image, so reads come from the file
// from here on. With no writer it returns true, so a second call does too, even after a failure;
// that one stays in writeFailed_.
bool KYQRFile::FinishUnpackWrites() {
    if (unpackWriter_ == nullptr) return true;
    bool complete = unpackWriter_->Finish();
    // Only after Finish, because the queued writes borrow their bytes from the image.
    ReleaseUnpackImage();
    complete &= Flush() == 1;
    if (!complete) writeFailed_.store(true, std::memory_order_relaxed);
    return complete;
}

// For a file that is given up: it may hold only part of the unpacked bytes, and writeFailed_ is
// not set for it.
void KYQRFile::AbandonUnpackWrites() {
    if (unpackWriter_ == nullptr) return;
    unpackWriter_->Abandon();
    ReleaseUnpackImage();
}

// The writer goes before the pieces it points into. Both callers come here only with a writer
// held, and one is held only when unpackImage_ exists, so the image needs no null test.
void KYQRFile::ReleaseUnpackImage() {
    unpackWriter_.reset();
    imageHeld_ = false;
    unpackImage_->Clear();
}

KRepUnpackEnd KYQRFile::UnpackReplay(const char* path, const std::function<bool()>& stopRequested) {
    KRepUnpackEnd end = UnpackReplayHeld(path, stopRequested);
    // When nothing was held, FinishUnpackWrites returns true and the first result stands. A stop
    // is not turned into a write failure.
    if (!FinishUnpackWrites() && end != KRepUnpackEnd::kStopped) end = KRepUnpackEnd::kWriteFailed;
    return end;
}

}  // namespace yq
