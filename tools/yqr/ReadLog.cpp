#include "ReadLog.h"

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

void ReadLog::OnEntry(Section section, int64_t offset, uint16_t id, int type, int size, bool kept) {
    if (sections_.empty() || sections_.back().section != section) return;
    sections_.back().entries.push_back(Entry{offset, id, type, size, kept});
}

void ReadLog::OnGroup(int64_t offset, int32_t group, int idCount) {
    if (sections_.empty()) return;
    sections_.back().groups.push_back(GroupEntry{offset, group, idCount});
}

void ReadLog::OnFault(Section section, int64_t offset, Fault fault, int64_t value) {
    const int index = sections_.empty() ? 0 : sections_.back().index;
    faults_.push_back(FaultEntry{section, index, offset, fault, value});
}

void ReadLog::EndSection(bool ok) {
    if (sections_.empty()) return;
    SectionRead& read = sections_.back();
    if (!ok) return;
    // The end follows from the last thing read: a bank ends with its group list (or its group
    // count), a table with its last entry (or its count).
    int64_t end = read.offset + rf::kCountSize;
    if (read.section == kBankSection) {
        if (!read.entries.empty()) {
            const Entry& last = read.entries.back();
            end = last.offset + rf::kCommandEntryHeadSize + last.size;
        }
        end += rf::kCountSize;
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

const ReadLog::SectionRead* ReadLog::Find(Section section, int index) const {
    for (const SectionRead& read : sections_)
        if (read.section == section && read.index == index) return &read;
    return nullptr;
}

}  // namespace yqr
