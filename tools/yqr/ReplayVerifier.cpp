/*
 * Collects findings about one replay by comparing what the section readers logged with the tables
 * they filled. Run drives the checks from the outside in: header fields, the readers' own faults,
 * the placing of the sections, the banks with their commands, draw lists and frame groups, and
 * last the named references. Findings go through Add or AddLeading, which share one list and one
 * total, but only Add is bounded. A block or draw list of the wrong size is reported and not
 * decoded further, so one fault does not breed others. The sort by offset comes last, because the
 * checks do not visit the file in order.
 */
#include "ReplayVerifier.h"

#include <algorithm>
#include <map>

#include "ReplayText.h"
#include "file/KRepHeader.h"
#include "file/ReplayFormat.h"
#include "model/KRepCommand.h"
#include "model/KRepCommandLayout.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yqr {

namespace rf = yq::replay_format;
namespace dl = yq::draw_list;
using Observer = yq::IRepReadObserver;
using yq::KRepHeader;

namespace {

// Where a command block holds string-table ids (0: none), by type.
struct TextField {
    int type;
    // Byte offset in the block of a 16-bit id.
    int offset;
};
namespace cl = yq::command_layout;
// A type without a row, such as 11, has no text looked up. A new type that carries text needs a
// row here, or its id goes unchecked.
constexpr TextField kTextFields[] = {
    {1, cl::Type1::kText},   {12, cl::Type12::kText}, {13, cl::Type13::kText},
    {14, cl::Type14::kText}, {22, cl::Type22::kText}, {23, cl::Type23::kText},
    {24, cl::Type24::kText},
};

// A type outside this list ends CheckCommand early. One added here must also have a size that
// CheckCommand can judge: a minimum head for a draw list, or one fixed DefaultSize.
bool IsRecordedType(int type) {
    switch (type) {
        case 1:
        case 11:
        case 12:
        case 13:
        case 14:
        case 17:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Counts before it looks at the limit, so the total stays exact: of 100,005 such faults 100,000
// are listed and the count says 100,005. The limit keeps the first ones in checking order, not
// those with the lowest offsets, since the sort comes later.
void ReplayVerifier::Add(int64_t offset, std::string text) {
    ++findingCount_;
    if (keptOthers_ >= kMaxKeptFindings) return;
    ++keptOthers_;
    findings_.push_back(Finding{offset, std::move(text), false});
}

// Leaves keptOthers_ alone, so a leading finding is kept even after Add has reached its limit and
// uses up none of it.
void ReplayVerifier::AddLeading(int64_t offset, std::string text) {
    // The header's fields and the sections' places: a few hundred at most.
    ++findingCount_;
    findings_.push_back(Finding{offset, std::move(text), true});
}

void ReplayVerifier::Run() {
    findings_.clear();
    findingCount_ = 0;
    keptOthers_ = 0;
    if (!inputError_.empty()) Add(-1, inputError_);
    CheckHeader();
    CheckReaderFaults();
    CheckLayout();
    // CheckHeader reports a bank count above kMaxBanks; the second bound keeps this loop to banks
    // that can have an offset entry.
    for (int bank = 1; bank <= model_.BankCount() && bank <= KRepHeader::kMaxBanks; ++bank)
        CheckBank(bank);
    CheckNamedRefs();
    // Stable, so findings at one offset stay in the order the checks made them. Those at -1, which
    // have no place in the file, come to the front.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
}

void ReplayVerifier::CheckHeader() {
    const KRepHeader& header = model_.Header();
    const int version = header.Version();
    // An older version is only a remark. A number above kLastOldVersion that is not the current
    // one is a fault.
    if (version != KRepHeader::kCurrentVersion) {
        if (version <= KRepHeader::kLastOldVersion)
            notes_.push_back("version " + std::to_string(version) +
                             ": an older header of 818 bytes (the module writes version 14)");
        else
            AddLeading(KRepHeader::kVersionOffset, "header: version " + std::to_string(version) +
                                                       " is unknown (the module writes 14)");
    }
    const int banks = header.BankCount();
    if (banks == 0)
        AddLeading(KRepHeader::kBankCountOffset, "header: no bank (every recording has one)");
    if (banks > KRepHeader::kMaxBanks)
        AddLeading(KRepHeader::kBankCountOffset, "header: bank count " + std::to_string(banks) +
                                                     " is above the 127 banks a file can describe");
    if (header.BankOffset(0) != 0)
        AddLeading(KRepHeader::kBankOffsetsOffset,
                   "header: bank offset entry 0 is set (it is never used)");
    // Entry n belongs to bank n and takes 4 bytes. With 3 banks, entries 1..3 are in use and those
    // from 4 up must be zero.
    for (int n = banks + 1; n < KRepHeader::kBankSlots; ++n) {
        if (header.BankOffset(n) != 0)
            AddLeading(KRepHeader::kBankOffsetsOffset + 4 * n,
                       "header: bank offset entry " + std::to_string(n) +
                           " is set, but the file has " + std::to_string(banks) + " banks");
    }
    // The table of the last bank is taken as the highest in use, so the slots after it must be
    // zero. Without banks, bank 1 stands in, because bank numbers start at 1.
    const int tables = KRepHeader::PointTableOfBank(banks > 0 ? banks : 1);
    for (int k = tables + 1; k < KRepHeader::kPointTableSlots; ++k) {
        if (header.PointOffset(k) != 0)
            AddLeading(KRepHeader::kPointOffsetsOffset + 4 * k,
                       "header: point-table offset entry " + std::to_string(k) +
                           " is set, but the banks use tables 0.." + std::to_string(tables));
    }
    // An older header ends at kOldSize, so the area checked here belongs to the newer layout
    // alone.
    if (version > KRepHeader::kLastOldVersion) {
        const uint8_t* bytes = header.Data();
        const int mark = header.CaptureMark();
        if (mark != 0 && mark != KRepHeader::kCaptureMarkSeen)
            AddLeading(
                KRepHeader::kCaptureMarkOffset,
                "header: capture mark " + std::to_string(mark) + " (the module writes 0 or 3)");
        // Stops at the first non-zero byte, so an area full of junk gives one finding instead of
        // one for each byte.
        for (int at = KRepHeader::kOldSize; at < KRepHeader::kSize; ++at) {
            if (at != KRepHeader::kCaptureMarkOffset && bytes[at] != 0) {
                AddLeading(at,
                           "header: the version-14 area holds a non-zero byte (it is zero but for "
                           "the capture mark)");
                break;
            }
        }
    }
}

void ReplayVerifier::CheckReaderFaults() {
    for (const ReadLog::FaultEntry& fault : model_.Log().Faults()) {
        std::string text = ReplayText::SectionName(fault.section, fault.index) + ": " +
                           ReplayText::FaultText(fault.fault, fault.value);
        // An offset outside the file is a fault of the header, so it leads; the other faults fall
        // under Add's limit.
        if (fault.fault == yq::IRepReadObserver::kOffsetOutsideFile)
            AddLeading(fault.offset, std::move(text));
        else
            Add(fault.offset, std::move(text));
    }
    // Faults the log only counted are counted here too (they are not listed).
    const long long unkept =
        model_.Log().FaultCount() - static_cast<long long>(model_.Log().Faults().size());
    // If the log met 1,500 faults and kept 1,000, the missing 500 are added here, so FindingCount
    // covers them all.
    findingCount_ += unkept;
    if (!model_.ReadToEnd())
        Add(-1,
            "the module's reader stopped at a negative frame group; later sections were not "
            "read");
}

// Works in two passes. The first checks each section's offset against the header and collects the
// sections that were read whole; the second walks these by position to find gaps and overlaps. A
// section without an offset, or placed inside the header, stays out of the second pass, where it
// would only repeat its fault.
void ReplayVerifier::CheckLayout() {
    const KRepHeader& header = model_.Header();
    const int64_t headerSize = KRepHeader::SizeForVersion(header.Version());
    struct Extent {
        int64_t begin;
        int64_t end;
        std::string name;
    };
    std::vector<Extent> extents;
    int64_t furthest = 0;
    for (const ReadLog::SectionRead& read : model_.Log().Sections()) {
        const std::string name = ReplayText::SectionName(read.section, read.index);
        // The header field that holds the section's offset, so that a finding points at the field
        // to look at. The string table's field is the default.
        int64_t field = KRepHeader::kStringOffsetOffset;
        if (read.section == Observer::kBankSection)
            field = KRepHeader::kBankOffsetsOffset + 4 * read.index;
        else if (read.section == Observer::kPointSection)
            field = KRepHeader::kPointOffsetsOffset + 4 * read.index;
        else if (read.section == Observer::kNamedRefSection)
            field = KRepHeader::kNamedRefOffsetOffset;
        if (read.offset == 0) {
            AddLeading(field, "header: no offset for " + name + " (the file needs it)");
            continue;
        }
        if (read.offset < headerSize) {
            AddLeading(field, "header: " + name + " is placed at " + std::to_string(read.offset) +
                                  ", inside the header");
            continue;
        }
        // A section that could not be read whole says nothing about its ids.
        if (read.end >= 0) {
            CheckIds(read, name);
            extents.push_back(Extent{read.offset, read.end, name});
        }
        // Sections that could not be read whole count here too, as they are the ones that reveal a
        // truncated file.
        furthest = std::max(furthest, read.offset);
    }
    // A section that starts exactly at the file size has no byte left, so equality counts as cut
    // short as well.
    if (furthest >= model_.FileSize())
        AddLeading(-1, "the file ends after " + std::to_string(model_.FileSize()) +
                           " bytes, but the header places sections as far as " +
                           std::to_string(furthest) + ": it is cut short");
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    // The first byte no section has claimed yet. If the header ends at 1000 and sections fill
    // 1000..1499 and 1600..1999, covered moves to 1500 and the second section reveals the gap
    // 1500..1599. Had it started at 1400, it would overlap the first one up to 1499.
    int64_t covered = headerSize;
    std::string previous = "the header";
    for (const Extent& extent : extents) {
        if (extent.begin > covered) {
            AddLeading(covered, "bytes " + std::to_string(covered) + ".." +
                                    std::to_string(extent.begin - 1) + " belong to no section");
        } else if (extent.begin < covered) {
            AddLeading(extent.begin, extent.name + " (from " + std::to_string(extent.begin) +
                                         ") overlaps " + previous + " (up to " +
                                         std::to_string(covered - 1) + ")");
        }
        // A section lying wholly inside an earlier one must not pull covered back; previous goes
        // on naming the section that reaches furthest.
        if (extent.end > covered) {
            covered = extent.end;
            previous = extent.name;
        }
    }
    // Only a file whose sections were all read whole can tell where the last one ends.
    const bool whole = model_.Log().Faults().empty() && model_.ReadToEnd() && inputError_.empty();
    if (whole && covered < model_.FileSize())
        AddLeading(covered, "bytes " + std::to_string(covered) + ".." +
                                std::to_string(model_.FileSize() - 1) +
                                " after the last section belong to no section");
}

void ReplayVerifier::CheckIds(const ReadLog::SectionRead& read, const std::string& name) {
    // ReadLog found the gap while the section was read (see SectionRead::missingId).
    if (read.missingId == 0) return;
    // One finding for the whole section, placed at its start. Kept ids 1, 2 and 4 read as "not
    // 1..3: id 3 is missing while id 4 is present".
    Add(read.offset, name + ": ids are not 1.." + std::to_string(read.keptIds) + ": id " +
                         std::to_string(read.missingId) + " is missing while id " +
                         std::to_string(read.largestId) +
                         " is present (ids above the entry count never resolve)");
}

// Checks the bank's commands first, then the order of the frame groups as the file stores them,
// and last the ids of each group in the frame map. The stored list and the map are both needed:
// the list shows repeats and wrong order, which the map no longer does.
void ReplayVerifier::CheckBank(int number) {
    if (!model_.SummaryOfBank(number).read) return;
    const ReadLog::SectionRead* placed = model_.Log().Find(Observer::kBankSection, number);
    const std::string name = "bank " + std::to_string(number);
    const int table = KRepHeader::PointTableOfBank(number);
    // Asked for each bank, so a broken point table is reported once for every bank read that
    // depends on it.
    if (table < model_.PointTableCount() && !model_.SummaryOfPointTable(table).ok)
        Add(placed != nullptr ? placed->offset : -1,
            name + ": its point table " + std::to_string(table) + " cannot be read");
    ReplayModel::Bank& bank = model_.GetBank(number);
    const ReadLog::SectionRead* read = model_.BankRead(number);
    if (read == nullptr) return;

    // CheckCommand fetches the command by its id, so an entry that was not kept has no command of
    // its own to check.
    for (const ReadLog::Entry& entry : read->entries)
        if (entry.kept) CheckCommand(number, entry);

    const ReadLog::GroupEntry* previous = nullptr;
    for (const ReadLog::GroupEntry& group : read->groups) {
        // Equality counts, so a repeated group is reported too. The comparison is with the
        // neighbour, even one that was itself at fault: groups 1, 5, 3, 4 give a single finding,
        // for 3.
        if (previous != nullptr && group.group <= previous->group)
            Add(group.offset, name + ": frame group " + std::to_string(group.group) +
                                  " does not follow frame group " +
                                  std::to_string(previous->group) + " in ascending order");
        if (group.idCount == 0)
            Add(group.offset,
                name + ": frame group " + std::to_string(group.group) + " lists no command");
        previous = &group;
    }
    // Resolution is checked on what the reader kept: the frame map the player plays, which
    // holds the first entry of each group number in ascending order. The offsets of its
    // groups, in that order (held only while the bank is checked):
    std::vector<std::pair<int32_t, int64_t>> groupOffsets;
    // Keep and Release must get the same amount, so it is worked out once. The early returns above
    // come before Keep and leave nothing to release.
    const int64_t offsetBytes =
        static_cast<int64_t>(read->groups.size() * sizeof(std::pair<int32_t, int64_t>));
    model_.Keep(offsetBytes, "the frame groups of one bank");
    groupOffsets.reserve(read->groups.size());
    for (const ReadLog::GroupEntry& group : read->groups)
        groupOffsets.emplace_back(group.group, group.offset);
    // Stability matters for a repeated group: its first entry in the file stays in front, and
    // lower_bound lands on that one, the same entry the frame map holds.
    std::stable_sort(groupOffsets.begin(), groupOffsets.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Binary search by group number, which needs the sort above; 0 when the group has no entry.
    auto offsetOf = [&](int32_t group) -> int64_t {
        const auto at = std::lower_bound(groupOffsets.begin(), groupOffsets.end(), group,
                                         [](const std::pair<int32_t, int64_t>& entry, int32_t key) {
                                             return entry.first < key;
                                         });
        return at != groupOffsets.end() && at->first == group ? at->second : 0;
    };
    // One finding per group, however many ids fail. If a group lists 4, 9 and 12 and the bank
    // holds only 4, the text says 2 of its 3 ids and names id 9.
    for (const auto& [group, ids] : bank.frames) {
        int unresolved = 0;
        uint16_t first = 0;
        for (uint16_t id : ids) {
            if (model_.Command(number, id) == nullptr) {
                if (unresolved++ == 0) first = id;
            }
        }
        if (unresolved > 0)
            Add(offsetOf(group), name + ": frame group " + std::to_string(group) + ": " +
                                     std::to_string(unresolved) + " of its " +
                                     std::to_string(ids.size()) +
                                     " ids do not resolve in the bank (the first: id " +
                                     std::to_string(first) + ")");
    }
    model_.Release(offsetBytes);
}

bool ReplayVerifier::StringResolves(uint16_t id) {
    return model_.Strings().GetById(id) != nullptr;
}

// Judges the type, then the size, then the contents, and returns at the first of these that makes
// the next meaningless.
void ReplayVerifier::CheckCommand(int bank, const ReadLog::Entry& entry) {
    const yq::KRepCommand* command = model_.Command(bank, entry.id);
    if (command == nullptr) return;
    const uint8_t* block = command->GetBlock();
    const int size = command->BlockSize();
    const int type = command->GetType();
    const std::string where = "bank " + std::to_string(bank) + " command " +
                              std::to_string(entry.id) + " (" + ReplayText::TypeName(type) + ")";
    if (!IsRecordedType(type)) {
        Add(entry.offset, where + ": type " + std::to_string(type) + " is never recorded");
        return;
    }
    // Types 11 and 12 carry a draw list and vary in length, so only their head can be demanded
    // here; CheckDrawList judges the rest. Every other recorded type has one exact size.
    if (type == 11 || type == 12) {
        const int head = cl::MinimumSize(type);
        if (size < head) {
            Add(entry.offset, where + ": " + std::to_string(size) +
                                  " bytes, shorter than its head of " + std::to_string(head));
            return;
        }
        CheckDrawList(bank, entry.offset, block, size, head);
    } else if (size != yq::KRepCommand::DefaultSize(type)) {
        Add(entry.offset, where + ": " + std::to_string(size) + " bytes, the type has " +
                              std::to_string(yq::KRepCommand::DefaultSize(type)));
        return;
    }
    for (const TextField& field : kTextFields) {
        // The bound keeps the two-byte read inside the block. A type 12 block gets here even when
        // its draw list was at fault, since its head is complete.
        if (field.type != type || field.offset + 2 > size) continue;
        const uint16_t id = yq::DecodeU16(block + field.offset);
        if (id != 0 && !StringResolves(id))
            Add(entry.offset, where + ": string id " + std::to_string(id) + " does not resolve");
    }
}

// Expects at least `head` bytes in the block, which CheckCommand has made sure of. Its findings
// all carry the command's offset, so the item number in the text tells them apart.
void ReplayVerifier::CheckDrawList(int bank, int64_t at, const uint8_t* block, int size, int head) {
    // Count and kind are read through Type11 for both types; the build stops should the two
    // layouts ever part.
    static_assert(cl::Type11::kCount == cl::Type12::kCount &&
                  cl::Type11::kKind == cl::Type12::kKind);
    const int count = block[cl::Type11::kCount];
    const int kind = block[cl::Type11::kKind];
    const std::string where =
        "bank " + std::to_string(bank) + " draw list at " + std::to_string(at);
    if (kind > dl::kLastKind) {
        Add(at, where + ": kind " + std::to_string(kind) + " does not exist (0..9)");
        return;
    }
    const int recordSize = dl::RecordSize(kind);
    // This exact match keeps the record reads below inside the block. With a head of 20 bytes and
    // records of 12, for instance, 3 items would have to make 56 bytes.
    if (size != head + count * recordSize) {
        Add(at, where + ": " + std::to_string(size) + " bytes, but " + std::to_string(count) +
                    " items of kind " + std::to_string(kind) + " take " +
                    std::to_string(head + count * recordSize));
        return;
    }
    // Only encoded kinds have ids to look up; for the others a fitting size is the whole check.
    if (!dl::IsEncoded(kind)) return;
    yq::KRepPointDict* points = model_.PointsOfBank(bank);
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = block + head + i * recordSize;
        const std::string item = where + " item " + std::to_string(i) + ": ";
        // Unlike a command's text id, 0 is no exception here: it is looked up like any other, and
        // so are the point ids.
        const uint16_t ref = yq::DecodeU16(record + dl::kRecNamedRef);
        if (model_.NamedRefs().GetById(ref) == nullptr)
            Add(at, item + "named reference " + std::to_string(ref) + " does not resolve");
        std::vector<std::pair<const char*, int>> fields = {{"point 1", dl::kRecPoint1},
                                                           {"point 2", dl::kRecPoint2}};
        // Records of kind 5 name four points, those of the other encoded kinds two.
        if (kind == 5) {
            fields.emplace_back("point 3", dl::kRecPoint3);
            fields.emplace_back("point 4", dl::kRecPoint4);
        }
        for (const auto& [label, offset] : fields) {
            const uint16_t id = yq::DecodeU16(record + offset);
            // Without a point table for the bank, each point id is reported as unresolved.
            if (points == nullptr || points->GetById(id) == nullptr)
                Add(at, item + label + " id " + std::to_string(id) +
                            " does not resolve in point table " +
                            std::to_string(KRepHeader::PointTableOfBank(bank)));
        }
    }
}

void ReplayVerifier::CheckNamedRefs() {
    const ReadLog::SectionRead* read = model_.Log().Find(Observer::kNamedRefSection, 0);
    if (read == nullptr) return;
    for (const ReadLog::Entry& entry : read->entries) {
        // The reference is fetched by id, so an entry that was not kept might be judged by another
        // entry's name.
        if (!entry.kept) continue;
        const yq::KRepNamedRef* ref = model_.NamedRefs().GetById(entry.id);
        if (ref != nullptr && !StringResolves(ref->NameId()))
            Add(entry.offset, "named reference " + std::to_string(entry.id) + ": name id " +
                                  std::to_string(ref->NameId()) + " does not resolve");
    }
}

}  // namespace yqr
