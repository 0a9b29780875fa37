// Writes down what the module's section readers report (IRepReadObserver): where every section,
// entry and frame group lies, and every fault, so the verbs can name offsets without a reader of
// their own.
#pragma once

#include <cstdint>
#include <vector>

#include "file/IRepReadObserver.h"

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
    };

    void OnSection(Section section, int index, int64_t offset) override;
    void OnEntry(Section section, int64_t offset, uint16_t id, int type, int size,
                 bool kept) override;
    void OnGroup(int64_t offset, int32_t group, int idCount) override;
    void OnFault(Section section, int64_t offset, Fault fault, int64_t value) override;

    // Called after the read of the current section returned, with its result.
    void EndSection(bool ok);

    const std::vector<SectionRead>& Sections() const { return sections_; }
    const std::vector<FaultEntry>& Faults() const { return faults_; }
    // The section read of this kind and index; null when it was never read.
    const SectionRead* Find(Section section, int index) const;

  private:
    std::vector<SectionRead> sections_;
    std::vector<FaultEntry> faults_;
};

}  // namespace yqr
