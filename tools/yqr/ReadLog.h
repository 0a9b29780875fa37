// Writes down what the module's section readers report (IRepReadObserver): where every section,
// entry and frame group lies, and every fault, so the verbs can name offsets without a reader of
// their own.
//
// Memory: with a budget (SetBudget) every entry and frame group kept is charged to it; one that
// does not fit is not kept and the section counts as over budget (as when the reader refused
// it). DropDetails frees a section's entries and groups once its summary (end, ids) is taken.
// At most kMaxFaults faults are kept; the rest are only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/IRepReadObserver.h"
#include "model/KRepBudget.h"

namespace yqr {

class ReadLog final : public yq::IRepReadObserver {
  public:
    struct Entry {
        int64_t offset;
        uint16_t id;
        int type;
        int size;  // bytes of the whole entry for tables; the block size for commands
        bool kept;
    };
    struct GroupEntry {
        int64_t offset;
        int32_t group;
        int idCount;
    };
    struct FaultEntry {
        Section section;
        int index;
        int64_t offset;
        Fault fault;
        int64_t value;
    };
    struct SectionRead {
        Section section;
        int index;
        int64_t offset;
        std::vector<Entry> entries;
        std::vector<GroupEntry> groups;
        // One past the last byte the reader took, when the section was read whole; -1 otherwise.
        int64_t end = -1;
        // Of the ids of the kept entries, sorted: their number, the largest, and the lowest of
        // 1..count that is missing (0 when they are exactly 1..count). Set by EndSection.
        int keptIds = 0;
        int largestId = 0;
        int missingId = 0;
    };

    static constexpr size_t kMaxFaults = 100000;

    // Charges what is kept from now on to `budget` (null: nothing is charged).
    void SetBudget(yq::KRepBudget* budget) { budget_ = budget; }

    void OnSection(Section section, int index, int64_t offset) override;
    void OnEntry(Section section, int64_t offset, uint16_t id, int type, int size,
                 bool kept) override;
    void OnGroup(int64_t offset, int32_t group, int idCount) override;
    void OnFault(Section section, int64_t offset, Fault fault, int64_t value) override;

    // Called after the read of the current section returned, with its result.
    void EndSection(bool ok);

    const std::vector<SectionRead>& Sections() const { return sections_; }
    const std::vector<FaultEntry>& Faults() const { return faults_; }
    // Every fault told, those not kept included.
    long long FaultCount() const { return faultCount_; }
    // The section read of this kind and index; null when it was never read.
    const SectionRead* Find(Section section, int index) const;

    // Frees the entries and frame groups of the last section read (its summary stays).
    void DropDetails();
    // Forgets everything and gives back what was charged.
    void Clear();
    // True when a section since the last call was refused for the budget (by the reader or
    // here); clears the mark.
    bool TakeOverBudget();

  private:
    bool Charge(int64_t bytes);

    std::vector<SectionRead> sections_;
    std::vector<FaultEntry> faults_;
    long long faultCount_ = 0;
    yq::KRepBudget* budget_ = nullptr;
    int64_t charged_ = 0;
    bool overBudget_ = false;
};

}  // namespace yqr
