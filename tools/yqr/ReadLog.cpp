/*
 * Collects the reader's reports into one record per section and sums each up. OnSection opens a
 * record, OnEntry and OnGroup add to the last one, and EndSection derives its end and id figures
 * from them, so it must run before DropDetails frees them. Charge asks the budget before anything
 * is added, and charged_ remembers the amount for Clear to give back.
 */
#include "ReadLog.h"

#include <algorithm>

#include "file/ReplayFormat.h"

namespace yqr {

namespace rf = yq::replay_format;

void ReadLog::OnSection(Section section, int index, int64_t offset) {
    SectionRead read;
    read.section = section;
    read.index = index;
    read.offset = offset;
    sections_.push_back(std::move(read));
}

bool ReadLog::Charge(int64_t bytes) {
    if (budget_ == nullptr) return true;
    // A refusal sets the mark that TakeOverBudget reports, and the caller then leaves the item
    // out.
    if (!budget_->Take(bytes)) {
        overBudget_ = true;
        return false;
    }
    charged_ += bytes;
    return true;
}

void ReadLog::OnEntry(Section section, int64_t offset, uint16_t id, int type, int size, bool kept) {
    // An entry of another kind than the open section is ignored, so it cannot distort that
    // section's ids and end.
    if (sections_.empty() || sections_.back().section != section) return;
    if (!Charge(sizeof(Entry))) return;
    sections_.back().entries.push_back(Entry{offset, id, type, size, kept});
}

void ReadLog::OnGroup(int64_t offset, int32_t group, int idCount) {
    if (sections_.empty()) return;
    if (!Charge(sizeof(GroupEntry))) return;
    sections_.back().groups.push_back(GroupEntry{offset, group, idCount});
}

void ReadLog::OnFault(Section section, int64_t offset, Fault fault, int64_t value) {
    if (fault == kOverBudget) overBudget_ = true;
    // Counted before the cap is tested, so FaultCount stays right once the list is full.
    ++faultCount_;
    if (faults_.size() >= kMaxFaults) return;
    const int index = sections_.empty() ? 0 : sections_.back().index;
    faults_.push_back(FaultEntry{section, index, offset, fault, value});
}

void ReadLog::DropDetails() {
    if (sections_.empty()) return;
    SectionRead& read = sections_.back();
    const int64_t bytes = static_cast<int64_t>(read.entries.size() * sizeof(Entry) +
                                               read.groups.size() * sizeof(GroupEntry));
    // Swapping with an empty vector releases the memory, which clear() would not have to do.
    std::vector<Entry>().swap(read.entries);
    std::vector<GroupEntry>().swap(read.groups);
    if (budget_ != nullptr) budget_->Give(bytes);
    charged_ -= bytes;
}

void ReadLog::Clear() {
    sections_.clear();
    faults_.clear();
    faultCount_ = 0;
    if (budget_ != nullptr) budget_->Give(charged_);
    charged_ = 0;
    overBudget_ = false;
}

bool ReadLog::TakeOverBudget() {
    const bool was = overBudget_;
    overBudget_ = false;
    return was;
}

void ReadLog::EndSection(bool ok) {
    if (sections_.empty()) return;
    SectionRead& read = sections_.back();
    // A failed read leaves end at -1 and the id figures at 0.
    if (!ok) return;
    // The module hands out ids 1, 2, 3, ... and the player resolves an id only up to the number
    // of entries it holds, so a gap makes the ids above it unreachable.
    std::vector<uint16_t> ids;
    for (const Entry& entry : read.entries)
        if (entry.kept) ids.push_back(entry.id);
    std::sort(ids.begin(), ids.end());
    read.keptIds = static_cast<int>(ids.size());
    read.largestId = ids.empty() ? 0 : ids.back();
    // With ids 1, 2, 4 the value at i = 2 is 4 and not 3, so missingId becomes 3.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != i + 1) {
            read.missingId = static_cast<int>(i + 1);
            break;
        }
    // The end follows from the last thing read: a bank ends with its group list (or its group
    // count), a table with its last entry (or its count).
    int64_t end = read.offset + rf::kCountSize;
    // Entries with kept false count here too, since they are stored like the others. A command's
    // size covers only its block, so the head is added; a table entry's size already covers the
    // whole entry.
    if (read.section == kBankSection) {
        if (!read.entries.empty()) {
            const Entry& last = read.entries.back();
            end = last.offset + rf::kCommandEntryHeadSize + last.size;
        }
        end += rf::kCountSize;
        // The last group replaces the end worked out so far: 3 ids at offset 500 end at 500 +
        // kGroupEntryHeadSize + 3 * kGroupIdSize.
        if (!read.groups.empty()) {
            const GroupEntry& last = read.groups.back();
            end = last.offset + rf::kGroupEntryHeadSize +
                  static_cast<int64_t>(last.idCount) * rf::kGroupIdSize;
        }
    } else if (!read.entries.empty()) {
        const Entry& last = read.entries.back();
        end = last.offset + last.size;
    }
    read.end = end;
}

// The result points into sections_, so a later OnSection or Clear can invalidate it.
const ReadLog::SectionRead* ReadLog::Find(Section section, int index) const {
    for (const SectionRead& read : sections_)
        if (read.section == section && read.index == index) return &read;
    return nullptr;
}

}  // namespace yqr
