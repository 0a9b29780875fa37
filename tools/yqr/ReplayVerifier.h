// Checks a replay file against every rule the module keeps when it writes one: the header's
// fields and offsets, sections that lie where the header says and fill the file without gaps or
// overlaps, counts within the file, ids 1..n without repeats, size words equal to block sizes,
// frame groups ascending, every id of every group resolving in its bank, every
// name, named reference and point that a command or draw item refers to resolving, a point table
// for every bank, and blocks of the size their type and draw list prescribe.
//
// The faults of the reading itself come from the module's section readers (ReadLog); the rest
// is checked on the tables the readers filled.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ReplayModel.h"

namespace yqr {

class ReplayVerifier {
  public:
    struct Finding {
        int64_t offset;  // in the unpacked file; -1 for the packed file as a whole
        std::string text;
        // A fault of the header or of where it places the sections: the faults inside the
        // sections often only follow from it, so a bounded list shows these first.
        bool leading = false;
    };

    // `inputError`: what went wrong before the sections (damaged packed data); "" when nothing.
    ReplayVerifier(std::string inputError, ReplayModel& model)
        : inputError_(std::move(inputError)), model_(model) {}

    // At most this many faults that are not leading are kept (about 150 bytes each); the rest
    // are only counted, so memory stays bounded on a file that is damage throughout.
    static constexpr size_t kMaxKeptFindings = 100000;

    // Runs every check; the findings come out ordered by offset.
    void Run();
    const std::vector<Finding>& Findings() const { return findings_; }
    // Every fault found, those not kept included.
    long long FindingCount() const { return findingCount_; }
    // Remarks that are no fault (an older header version).
    const std::vector<std::string>& Notes() const { return notes_; }

  private:
    void Add(int64_t offset, std::string text);
    void AddLeading(int64_t offset, std::string text);
    void CheckHeader();
    void CheckReaderFaults();
    void CheckLayout();
    void CheckIds(const ReadLog::SectionRead& read, const std::string& name);
    void CheckBank(int number);
    void CheckCommand(int bank, const ReadLog::Entry& entry);
    void CheckDrawList(int bank, int64_t at, const uint8_t* block, int size, int head);
    void CheckNamedRefs();
    bool StringResolves(uint16_t id);

    std::string inputError_;
    ReplayModel& model_;
    std::vector<Finding> findings_;
    long long findingCount_ = 0;
    size_t keptOthers_ = 0;
    std::vector<std::string> notes_;
};

}  // namespace yqr
