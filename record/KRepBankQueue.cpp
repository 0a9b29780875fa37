/*
 * Passes filled recording tables from one thread to another through a fixed ring and recycles them
 * through spare lists. HandOver swaps the core's current tables for spares and appends the full
 * ones; Front shows the oldest entry, and Done frees its slot and returns its tables. Tables are
 * made outside the lock, which is then taken again to publish them, so state seen under one hold
 * may have changed by the next. A table made here stays owned by the made lists; the ring and
 * spare lists hold plain pointers.
 */
#include "record/KRepBankQueue.h"

#include "platform/KLockGuard.h"
#include "platform/System.h"

namespace yq {

KRepBankQueue::KRepBankQueue(KRepCore& core, int commandsPerBank)
    : core_(core), commandsPerBank_(commandsPerBank) {
    // Every table of a kind can be a spare at once: the core's two and the pool's own.
    spareCommands_.reserve(kPoolLimit + 2);
    spareFrames_.reserve(kPoolLimit + 2);
    sparePoints_.reserve(kPoolLimit + 2);
    madeCommands_.reserve(kPoolLimit);
    madeFrames_.reserve(kPoolLimit);
    madePoints_.reserve(kPoolLimit);
    Reset();
}

void KRepBankQueue::Reset() {
    platform::KLockGuard guard(lock_);
    for (size_t i = 0; i < kRingSize; ++i)
        ring_[i] = Handed();
    front_ = waiting_ = 0;
    // Assigning, not appending, drops old entries, so a table that was already spare is not listed
    // twice when the made tables are added below.
    spareCommands_.assign(1, &core_.commandsB);
    spareFrames_.assign(1, &core_.framesB);
    sparePoints_.assign(1, &core_.pointsB);
    for (const auto& table : madeCommands_) {
        table->Clear();
        spareCommands_.push_back(table.get());
    }
    for (const auto& table : madeFrames_) {
        table->Clear();
        spareFrames_.push_back(table.get());
    }
    for (const auto& table : madePoints_) {
        table->Clear();
        sparePoints_.push_back(table.get());
    }
}

// A snapshot: the other thread may change the count as soon as the lock is released.
int KRepBankQueue::Waiting() {
    platform::KLockGuard guard(lock_);
    return static_cast<int>(waiting_);
}

template <class Table>
Table* KRepBankQueue::TakeSpare(std::vector<Table*>& spares) {
    if (spares.empty()) return nullptr;
    Table* table = spares.back();
    spares.pop_back();
    return table;
}

namespace {
// The pool keeps `table` (made outside the lock), unless it already made `limit` of its kind.
template <class Table>
Table* Keep(std::vector<std::unique_ptr<Table>>& made, std::unique_ptr<Table> table, size_t limit) {
    // On refusal the unique_ptr parameter still owns the table and frees it.
    if (made.size() >= limit) return nullptr;
    made.push_back(std::move(table));
    return made.back().get();
}
}  // namespace

// The new table is in no spare list yet: the caller must make it current, queue it or add it to
// the spares.
KRepCommandDict* KRepBankQueue::NewCommands() {
    auto table = std::make_unique<KRepCommandDict>();
    table->Reserve(commandsPerBank_);
    table->KeepKeysInArena(&platform::PopulateForWrite);
    platform::KLockGuard guard(lock_);
    return Keep(madeCommands_, std::move(table), kPoolLimit);
}

KRepFrameMap* KRepBankQueue::NewFrames() {
    auto table = std::make_unique<KRepFrameMap>();
    platform::KLockGuard guard(lock_);
    return Keep(madeFrames_, std::move(table), kPoolLimit);
}

KRepPointDict* KRepBankQueue::NewPoints() {
    auto table = std::make_unique<KRepPointDict>();
    platform::KLockGuard guard(lock_);
    return Keep(madePoints_, std::move(table), kPoolLimit);
}

bool KRepBankQueue::HandOver(int32_t swapCount, bool points, bool ending, uint64_t journalRecords) {
    KRepCommandDict* commands = nullptr;
    KRepFrameMap* frames = nullptr;
    KRepPointDict* pointTable = nullptr;
    {
        platform::KLockGuard guard(lock_);
        if (waiting_ >= kRingSize) return false;  // kept out by the caller's limit
        commands = TakeSpare(spareCommands_);
        frames = TakeSpare(spareFrames_);
        if (points) pointTable = TakeSpare(sparePoints_);
    }
    // No spare: the writer had no time to make one ahead. At most kMaxWaitingLimit + 2 banks
    // are ever in use at once, so the pool never refuses here.
    if (commands == nullptr) commands = NewCommands();
    if (frames == nullptr) frames = NewFrames();
    if (points && pointTable == nullptr) pointTable = NewPoints();
    // What was obtained goes back to the spares, newly made tables included, so a failed hand-over
    // loses none and leaves the core's current tables unchanged.
    if (commands == nullptr || frames == nullptr || (points && pointTable == nullptr)) {
        platform::KLockGuard guard(lock_);
        if (commands != nullptr) spareCommands_.push_back(commands);
        if (frames != nullptr) spareFrames_.push_back(frames);
        if (pointTable != nullptr) sparePoints_.push_back(pointTable);
        return false;
    }

    Handed bank;
    bank.commands = core_.curCommands;
    bank.frames = core_.curFrames;
    bank.points = points ? core_.curPoints : nullptr;
    bank.swapCount = swapCount;
    bank.ending = ending;
    bank.journalRecords = journalRecords;
    // Capture's pointers move on before the bank enters the ring, so the writer never sees a table
    // that is still being filled.
    core_.curCommands = commands;
    core_.curFrames = frames;
    if (points) core_.curPoints = pointTable;
    platform::KLockGuard guard(lock_);
    // A Done since the first check moves front_ up and waiting_ down by one, so this slot stays
    // the same and free. With 33 entries, front_ 31 and waiting_ 4 give slot 2.
    ring_[(front_ + waiting_) % kRingSize] = bank;
    ++waiting_;
    return true;
}

KRepBankQueue::Handed KRepBankQueue::Last() {
    Handed bank;
    if (Front(&bank) && bank.ending) return bank;
    {
        platform::KLockGuard guard(lock_);
        bank.commands = TakeSpare(spareCommands_);
        bank.frames = TakeSpare(spareFrames_);
        bank.points = TakeSpare(sparePoints_);
    }
    if (bank.commands == nullptr) bank.commands = NewCommands();
    if (bank.frames == nullptr) bank.frames = NewFrames();
    if (bank.points == nullptr) bank.points = NewPoints();
    bank.ending = true;
    platform::KLockGuard guard(lock_);
    if (waiting_ < kRingSize) {
        ring_[(front_ + waiting_) % kRingSize] = bank;
        ++waiting_;
    }
    return bank;
}

// Copies the entry without removing it, so repeated calls give the same bank until Done.
bool KRepBankQueue::Front(Handed* bank) {
    platform::KLockGuard guard(lock_);
    if (waiting_ == 0) return false;
    *bank = ring_[front_];
    return true;
}

void KRepBankQueue::Done() {
    platform::KLockGuard guard(lock_);
    if (waiting_ == 0) return;
    Handed& bank = ring_[front_];
    spareCommands_.push_back(bank.commands);
    spareFrames_.push_back(bank.frames);
    // A null in the list would make it look non-empty and keep PrepareSpare from making a table.
    if (bank.points != nullptr) sparePoints_.push_back(bank.points);
    bank = Handed();
    front_ = (front_ + 1) % kRingSize;
    --waiting_;
}

void KRepBankQueue::PrepareSpare() {
    bool commands = false;
    bool points = false;
    {
        platform::KLockGuard guard(lock_);
        // HandOver and Done move command and frame tables in pairs, so one test serves both kinds.
        commands = spareCommands_.empty() && madeCommands_.size() < kPoolLimit;
        points = sparePoints_.empty() && madePoints_.size() < kPoolLimit;
    }
    if (commands) {
        KRepCommandDict* table = NewCommands();
        KRepFrameMap* frames = NewFrames();
        platform::KLockGuard guard(lock_);
        // Null when a hand-over took the last place meanwhile: with 33 of 34 made, both threads
        // may pass the size test, but Keep admits one.
        if (table != nullptr) spareCommands_.push_back(table);
        if (frames != nullptr) spareFrames_.push_back(frames);
    }
    if (points) {
        KRepPointDict* table = NewPoints();
        platform::KLockGuard guard(lock_);
        if (table != nullptr) sparePoints_.push_back(table);
    }
}

}  // namespace yq
