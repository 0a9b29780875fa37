// One unpacked replay file, read by the module's own section readers (KYQRFile) into the
// module's own tables, with a ReadLog of where every section lies and of every fault.
//
// Memory does not grow with the length of the match: the strings and the named references
// (global to the file) stay, but only one bank's command table and frame map and one point
// table are held at a time. Load walks the whole file once, noting what each bank and point
// table holds and every fault, and keeps none of their tables; GetBank and GetPointTable read
// a bank or a table again when asked for one that is not held (the previous one is freed), so
// a verb walks the banks in ascending order and each is read once more.
//
// Everything held is charged to one KRepBudget of the module's playback size (512 MiB): the
// tables as the section readers charge them, the read log's entries, and what a verb keeps
// across banks (Keep). The module plays a file only when two banks, two point tables, the
// strings and the named references fit that budget together, so anything it plays fits here.
// A section whose tables would pass it is not read (its fault is kOverBudget) and OverBudget()
// tells; Keep throws OverBudgetError, which the command line turns into a message and exit 1.
//
// Read order of Load: every point table, the named references, the strings, then the banks in
// ascending order. A negative frame group makes the reader close the file, so the banks after
// it are never read (the module refuses such a file as damaged before it plays); a bank read
// again up to that bank reopens the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReadLog.h"
#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepBudget.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"

namespace yqr {

// What a verb would have to hold passes the memory budget.
class OverBudgetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ReplayModel {
  public:
    static constexpr int64_t kBudgetBytes = yq::KRepBudget::kPlaybackBytes;

    struct Bank {
        int number = 0;
        bool read = false;  // the section was reached
        bool ok = false;    // and read whole
        yq::KRepCommandDict commands;
        yq::KRepFrameMap frames;
    };
    // What Load found in a bank, kept for every bank.
    struct BankSummary {
        bool read = false;
        bool ok = false;
        int commands = 0;  // entries of its command table
        int groups = 0;
        int32_t firstGroup = 0;  // the lowest and highest frame group, when it has groups
        int32_t lastGroup = 0;
        long long ids = 0;  // ids listed in all its groups
    };
    struct PointTable {
        int number = -1;
        bool read = false;
        bool ok = false;
        yq::KRepPointDict points;
    };
    struct PointSummary {
        bool read = false;
        bool ok = false;
        int points = 0;
    };
    // One frame group in play order: banks ascending, groups ascending within a bank.
    struct GroupRef {
        int bank;
        int32_t group;
        int32_t index;  // its place among the groups of its bank
    };

    ReplayModel() = default;
    ReplayModel(const ReplayModel&) = delete;
    ReplayModel& operator=(const ReplayModel&) = delete;

    // Walks every section of `file`, whose header has been read (ReadHeader) and checked.
    // `onBank` (may be empty) is told each bank number as it is read, for a progress bar.
    // `reopen` (may be empty) opens the same unpacked file again after the reader closed it;
    // without it a bank at or before the one that closed it cannot be read again.
    void Load(yq::KYQRFile& file, const std::function<void(int)>& onBank,
              std::function<yq::KYQRFile*()> reopen = {});
    void Load(yq::KYQRFile& file) { Load(file, {}); }

    const yq::KRepHeader& Header() const { return header_; }
    int BankCount() const { return header_.BankCount(); }
    // Bank `number` (1..BankCount()) with its tables, read now unless it is the one held; a bank
    // the reader never reached is empty and has read false. The reference stays valid until the
    // next GetBank of another bank.
    Bank& GetBank(int number);
    const BankSummary& SummaryOfBank(int number) const {
        return bankSummaries_[static_cast<size_t>(number - 1)];
    }
    int PointTableCount() const { return static_cast<int>(pointSummaries_.size()); }
    // As GetBank, for point table `table`; valid until the next GetPointTable of another table.
    PointTable& GetPointTable(int table);
    const PointSummary& SummaryOfPointTable(int table) const {
        return pointSummaries_[static_cast<size_t>(table)];
    }
    // The point table that serves a bank (table (bank - 1) / 3); null when it was not read.
    yq::KRepPointDict* PointsOfBank(int bank);
    yq::KRepStringDict& Strings() { return strings_; }
    yq::KRepNamedRefDict& NamedRefs() { return namedRefs_; }
    bool StringsOk() const { return stringsOk_; }
    bool NamedRefsOk() const { return namedRefsOk_; }
    // False when the reader closed the file (a negative frame group) and stopped.
    bool ReadToEnd() const { return readToEnd_; }
    // The log of the walk: every section's place and every fault. Entries and frame groups are
    // kept only for the strings and the named references; those of the bank held are in
    // BankRead.
    const ReadLog& Log() const { return log_; }
    // The entries and frame groups of bank `number` as the reader met them (reading it now
    // unless it is held); null when it was never reached.
    const ReadLog::SectionRead* BankRead(int number);
    long long FileSize() const { return fileSize_; }

    // True when a section was not read because its tables would pass the budget.
    bool OverBudget() const { return overBudget_; }
    // The first such section, as ReplayText names sections; "" when none.
    const std::string& OverBudgetSection() const { return overBudgetSection_; }
    // Charges `bytes` a verb keeps for the rest of its run; throws OverBudgetError, naming
    // `what`, when they would pass the budget.
    void Keep(int64_t bytes, const char* what);
    // "<what> would need more than yqr's memory budget of 512 MiB ...", the reason a file is
    // refused.
    static std::string BudgetRefusal(const std::string& what);
    // Charges everything of this model to the budget of `other` from now on (before Load), so
    // two files a verb holds together share one budget. `other` outlives this model.
    void ShareBudgetOf(ReplayModel& other) { budget_ = other.budget_; }
    // Gives back what a Keep charged, once the verb no longer holds it.
    void Release(int64_t bytes) { budget_->Give(bytes); }

    // Frame groups of all banks together.
    long long GroupCount() const;
    // Frees the bank and point table held, the strings and the named references (what was
    // read, whether it was whole, and the read log stay), for a verb that needs no more of them.
    void DropTables();

    // Every frame group of every bank in play order (each bank read again); its memory is
    // charged (Keep).
    std::vector<GroupRef> Timeline();
    // The ids `ref` lists (its bank read now unless it is held); valid until another bank is
    // read.
    yq::KRepFrameMap::IdSpan IdsOf(const GroupRef& ref);
    // The command of an id in a bank, null when the id does not resolve (playback passes over
    // it). Allocates nothing when the bank is held.
    const yq::KRepCommand* Command(int bank, uint16_t id);

  private:
    // Frees the bank (or point table) held, its log and group list, and gives back their charge.
    void ReleaseBank();
    void ReleasePointTable();
    // Whether the file can be read from: true when it holds a stream, or was reopened.
    bool Readable();
    void NoteOverBudget(const std::string& section);
    bool ReadSection(yq::IRepReadObserver::Section section, int index, ReadLog* log, int64_t* held,
                     const std::function<bool()>& read);
    void ReadBankInto(int number, Bank* bank, ReadLog* log, int64_t* held);
    void ReadPointTableInto(int table, PointTable* into, ReadLog* log, int64_t* held);

    yq::KYQRFile* file_ = nullptr;
    std::function<yq::KYQRFile*()> reopen_;
    yq::KRepHeader header_;
    yq::KRepBudget ownBudget_{kBudgetBytes};
    yq::KRepBudget* budget_ = &ownBudget_;
    std::vector<BankSummary> bankSummaries_;
    std::vector<PointSummary> pointSummaries_;
    // The bank and point table held, their charges, and the read log of the bank held.
    std::unique_ptr<Bank> bank_;
    int64_t bankCharge_ = 0;
    ReadLog bankLog_;
    // The ids of the held bank's groups by place, made by the first IdsOf (charged).
    std::vector<yq::KRepFrameMap::IdSpan> bankGroups_;
    int64_t bankGroupsCharge_ = 0;
    std::unique_ptr<PointTable> pointTable_;
    int64_t pointCharge_ = 0;
    // The first bank that closed the file (0: none); the banks after it are never read.
    int closingBank_ = 0;
    yq::KRepStringDict strings_;
    yq::KRepNamedRefDict namedRefs_;
    bool stringsOk_ = false;
    bool namedRefsOk_ = false;
    bool readToEnd_ = true;
    bool overBudget_ = false;
    std::string overBudgetSection_;
    long long fileSize_ = 0;
    ReadLog log_;
};

}  // namespace yqr
