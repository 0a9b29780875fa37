/*
 * Parses the sections of an unpacked file side by side while its bytes arrive in order, to find
 * where the last needed byte lies. Feed collects the header, HeaderComplete turns its offsets into
 * Section records, and from then on the sections are offered each chunk in turn, their own cursors
 * picking out the bytes that concern them. FeedSection gathers an entry head; HeadDone interprets
 * it, charges its cost and sets how much payload to skip. Chunks must be fed without gaps, since
 * position_ alone gives their offsets.
 */
#include "file/KRepLayoutTracker.h"

#include <algorithm>
#include <cstring>

#include "file/ReplayFormat.h"
#include "model/KRepBudget.h"
#include "model/LittleEndian.h"

namespace yq {

namespace rf = replay_format;

KRepLayoutTracker::KRepLayoutTracker() = default;

size_t KRepLayoutTracker::Feed(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return 0;
    if (state_ == State::kCounting) {
        Count(size);
        return 0;
    }
    if (state_ != State::kReading) return 0;
    const int64_t base = position_;
    if (!headerDone_) {
        // For an 818-byte header this may copy bytes from behind it; HeaderComplete decodes just
        // the first headerSize_ bytes, so they do no harm.
        if (base < KRepHeader::kSize) {
            const size_t room = static_cast<size_t>(KRepHeader::kSize - base);
            std::memcpy(header_ + base, data, std::min(room, size));
        }
        const int64_t have = base + static_cast<int64_t>(size);
        if (have >= KRepHeader::kMagicSize &&
            std::memcmp(header_, KRepHeader::kMagic, KRepHeader::kMagicSize) != 0) {
            state_ = State::kNotReplay;
            return 0;
        }
        // headerSize_ stays 1104 until the version byte is in, so four bytes or fewer cannot
        // complete the header; version 13 then lowers it to 818.
        if (have > KRepHeader::kVersionOffset)
            headerSize_ = KRepHeader::SizeForVersion(header_[KRepHeader::kVersionOffset]);
        if (have >= headerSize_) {
            headerDone_ = true;
            HeaderComplete();
            // Sections that start inside the bytes already passed get them from the header copy
            // (everything before `base` lies in it, since the header was not complete before).
            for (Section& section : sections_) {
                if (state_ != State::kReading) break;
                if (section.start < base)
                    FeedSection(section, section.start, header_ + section.start,
                                static_cast<size_t>(base - section.start));
            }
        }
    }
    if (headerDone_) {
        for (Section& section : sections_) {
            if (state_ != State::kReading) break;
            FeedSection(section, base, data, size);
        }
    }
    // The whole chunk is counted, including the bytes ahead of the head that caused the switch,
    // because countedEnd_ is a file offset.
    if (state_ == State::kCounting) {
        position_ = base;
        Count(size);
        return 0;
    }
    // Damage is known only from bytes that arrived (so the file was packed data of a replay).
    if (state_ == State::kDamaged) position_ = base + static_cast<int64_t>(size);
    if (state_ != State::kReading) return 0;
    position_ = base + static_cast<int64_t>(size);
    CheckComplete();
    if (state_ == State::kComplete) {
        // The layout may end inside the chunk: with base 2000, 500 bytes and an end of 2200, 200
        // bytes are needed and position_ becomes 2200. The header is kept whole even if the
        // sections end before it.
        const int64_t end = std::max<int64_t>(end_, headerSize_);
        const int64_t needed = std::clamp<int64_t>(end - base, 0, static_cast<int64_t>(size));
        position_ = base + needed;
        return static_cast<size_t>(needed);
    }
    return size;
}

// With bankCount 7 the last table is (7 - 1) / 3 = 2, so tables 0..2 and banks 1..7 are followed;
// with no banks, table 0 still is. A count byte above 127 is cut to 127. Behind an 818-byte header
// the local copy stays zero.
void KRepLayoutTracker::HeaderComplete() {
    KRepHeader header;
    std::memcpy(header.Data(), header_, static_cast<size_t>(headerSize_));
    const int bankCount = std::min<int>(header.BankCount(), KRepHeader::kMaxBanks);
    const int lastTable =
        std::min(KRepHeader::PointTableOfBank(bankCount), KRepHeader::kPointTableSlots - 1);
    AddSection(header.NamedRefOffset(), Kind::kFixed, true, rf::kNamedRefEntrySize,
               KRepBudget::kNamedRefCost);
    AddSection(header.StringOffset(), Kind::kStrings, true, 0, 0);
    for (int table = 0; table <= lastTable; ++table)
        AddSection(header.PointOffset(table), Kind::kFixed, table <= 1, rf::kPointEntrySize,
                   KRepBudget::kPointCost);
    for (int bank = 1; bank <= bankCount; ++bank)
        AddSection(header.BankOffset(bank), Kind::kBank, bank <= 2, 0, 0);
}

void KRepLayoutTracker::AddSection(int32_t offset, Kind kind, bool atStart, int fixedSize,
                                   int64_t fixedCost) {
    // A negative offset is refused by the reader before it reads anything.
    if (offset < 0) return;
    furthestStart_ = std::max<int64_t>(furthestStart_, offset);
    Section section;
    section.start = offset;
    section.cursor = offset;
    section.kind = kind;
    section.atStart = atStart;
    section.fixedSize = fixedSize;
    section.fixedCost = fixedCost;
    sections_.push_back(section);
}

// Takes one section as far as this chunk allows. Phase, skip and a partly filled head carry over
// to the next call, so a chunk may end anywhere, even inside a head.
void KRepLayoutTracker::FeedSection(Section& section, int64_t base, const uint8_t* data,
                                    size_t size) {
    const int64_t end = base + static_cast<int64_t>(size);
    for (;;) {
        if (section.phase == Phase::kDone) {
            end_ = std::max(end_, section.cursor);
            return;
        }
        // Payload goes first because HeadDone has already counted its entry: testing the index
        // before the skip would end the section ahead of the last entry's payload.
        if (section.skip > 0) {
            if (section.cursor >= end) return;
            const int64_t take = std::min(section.skip, end - std::max(section.cursor, base));
            if (section.cursor < base || take <= 0) return;
            section.cursor += take;
            section.skip -= take;
            if (section.skip > 0) return;
        }
        // Tested before another byte is asked for, so that an empty list, or a last entry without
        // payload, ends the section even when the chunk stops right there. A bank goes on from its
        // commands to its group count.
        if ((section.phase == Phase::kEntries || section.phase == Phase::kGroups) &&
            section.index >= section.count) {
            if (section.phase == Phase::kEntries && section.kind == Kind::kBank) {
                section.phase = Phase::kGroupCount;
            } else {
                section.phase = Phase::kDone;
            }
            continue;
        }
        if (section.cursor < base || section.cursor >= end) return;
        int need = rf::kCountSize;
        if (section.phase == Phase::kEntries)
            need = section.kind == Kind::kStrings ? rf::kStringEntryHeadSize
                                                  : rf::kCommandEntryHeadSize;
        if (section.phase == Phase::kGroups) need = rf::kGroupEntryHeadSize;
        while (section.headHave < need && section.cursor < end) {
            section.head[section.headHave++] = data[section.cursor - base];
            ++section.cursor;
        }
        if (section.headHave < need) return;
        section.headHave = 0;
        // countedEnd_ is still 0 when the heads of arrived entries pass the budget, which is
        // final. A refused count sets it, and the bytes still to come decide.
        if (!HeadDone(section)) {
            state_ = countedEnd_ > 0 ? State::kCounting : State::kTooLarge;
            return;
        }
    }
}

bool KRepLayoutTracker::HeadDone(Section& section) {
    switch (section.phase) {
        case Phase::kCount: {
            const int32_t count = DecodeI32(section.head);
            if (count < 0) return GivenUp(section);
            section.count = count;
            section.index = 0;
            section.phase = Phase::kEntries;
            if (section.kind == Kind::kFixed) {
                if (!CountFits(section, count, section.fixedSize)) return false;
                const int64_t entriesEnd = section.cursor + int64_t{count} * section.fixedSize;
                // Fixed-size entries have no heads to read, so the whole array is one skip, and
                // index = count ends the section right behind it. Ten entries of 8 bytes, say,
                // would give a skip of 80.
                section.skip = int64_t{count} * section.fixedSize;
                section.index = count;
                if (Charge(section, int64_t{count} * section.fixedCost)) return true;
                // Charged before its entries arrive: as for a count that passes the budget.
                countedEnd_ = entriesEnd;
                return false;
            }
            const int minEntry = section.kind == Kind::kStrings ? rf::kStringEntryHeadSize
                                                                : rf::kCommandEntryHeadSize;
            return CountFits(section, count, minEntry);
        }
        case Phase::kEntries: {
            // The cursor already stands behind the head, so the skip set below covers the payload
            // alone, at most 65535 bytes for a 16-bit length.
            ++section.index;
            if (section.kind == Kind::kStrings) {
                const uint16_t length = DecodeU16(section.head + 2);
                section.skip = length;
                return Charge(section, KRepBudget::StringCost(length));
            }
            const uint16_t size = DecodeU16(section.head + 3);
            section.skip = size;
            return Charge(section, KRepBudget::CommandCost(size));
        }
        case Phase::kGroupCount: {
            const int32_t count = DecodeI32(section.head);
            if (count < 0) return GivenUp(section);
            section.count = count;
            section.index = 0;
            section.phase = Phase::kGroups;
            return CountFits(section, count, rf::kGroupEntryHeadSize);
        }
        case Phase::kGroups: {
            // The reader gives up on a negative group (and closes the file).
            if (DecodeI32(section.head) < 0) return GivenUp(section);
            ++section.index;
            const uint16_t listed = DecodeU16(section.head + 4);
            section.skip = int64_t{listed} * rf::kGroupIdSize;
            return Charge(section, KRepBudget::GroupCost(listed));
        }
        case Phase::kDone:
            return true;
    }
    return true;
}

// Returns true so that FeedSection does not take this for a budget refusal: its loop then meets
// kDone, records the section's end and returns, and Feed stops at kDamaged.
bool KRepLayoutTracker::GivenUp(Section& section) {
    section.phase = Phase::kDone;
    state_ = State::kDamaged;
    return true;
}

// Two limits apply, one to the section alone and one to the sum of the sections held from the
// start; a cost that exactly equals the budget still passes.
bool KRepLayoutTracker::Charge(Section& section, int64_t cost) {
    section.cost += cost;
    if (section.cost > KRepBudget::kPlaybackBytes) return false;
    if (section.atStart) {
        startCost_ += cost;
        if (startCost_ > KRepBudget::kPlaybackBytes) return false;
    }
    return true;
}

bool KRepLayoutTracker::CountFits(const Section& section, int32_t count, int minEntry) {
    // Entries cost at least their file bytes plus the smallest overhead of their kind, so a
    // count whose smallest cost passes the budget cannot be loaded, whatever follows it.
    int64_t minCost = KRepBudget::GroupCost(0);
    if (section.phase == Phase::kEntries || section.phase == Phase::kCount)
        minCost = section.kind == Kind::kFixed     ? section.fixedCost
                  : section.kind == Kind::kStrings ? KRepBudget::StringCost(0)
                                                   : KRepBudget::CommandCost(0);
    // Widened to 64 bits because a damaged count can be as large as 2147483647, which an int32
    // product with the entry size could not hold.
    const int64_t entriesEnd = section.cursor + int64_t{count} * minEntry;
    if (int64_t{count} * minCost <= KRepBudget::kPlaybackBytes && entriesEnd <= kMaxFileBytes)
        return true;
    // Whether the file is too large or the count damaged, only its length can tell.
    countedEnd_ = std::min(entriesEnd, kMaxFileBytes + 1);
    return false;
}

// Reaching countedEnd_ exactly is enough: the smallest entries then fit in the file, so a cut no
// longer explains the count.
void KRepLayoutTracker::Count(size_t size) {
    position_ += static_cast<int64_t>(size);
    if (position_ >= countedEnd_) state_ = State::kTooLarge;
}

// If the header names no section at a non-negative offset, the list is empty and the file is
// complete at the header's end.
void KRepLayoutTracker::CheckComplete() {
    if (!headerDone_) return;
    for (const Section& section : sections_)
        if (section.phase != Phase::kDone) return;
    state_ = State::kComplete;
}

}  // namespace yq
