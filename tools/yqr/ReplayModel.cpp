/*
 * Reads a replay's sections under a memory budget and serves its banks, commands and frame groups
 * on demand. Load goes through the file once, keeps the named references and strings, and reduces
 * point tables and banks to summaries. Later lookups consult those summaries and read the wanted
 * bank or point table again, with one of each held at a time. Asking for a different one therefore
 * invalidates references into the previous one. Memory charged for a held table is remembered
 * beside it and given back on release.
 */
#include "ReplayModel.h"

#include <algorithm>

#include "ReplayText.h"

namespace yqr {

using Observer = yq::IRepReadObserver;

// Must run before the other methods, which depend on the header, summaries and budgeted logs set
// up here. `reopen` is kept for later reads that find the stream closed.
void ReplayModel::Load(yq::KYQRFile& file, const std::function<void(int)>& onBank,
                       std::function<yq::KYQRFile*()> reopen) {
    file_ = &file;
    reopen_ = std::move(reopen);
    header_ = file.HeaderCopy();
    fileSize_ = file.Size();
    log_.SetBudget(budget_);
    bankLog_.SetBudget(budget_);
    const int banks = header_.BankCount();
    // Tables are numbered from 0 and serve three banks each, so 7 banks need tables 0 to 2, three
    // in all. A count of zero is treated as one bank and still reads table 0.
    const int tables = yq::KRepHeader::PointTableOfBank(banks > 0 ? banks : 1) + 1;
    for (int t = 0; t < tables; ++t) {
        PointTable table;
        ReadPointTableInto(t, &table, &log_, nullptr);
        log_.DropDetails();
        pointSummaries_.push_back(PointSummary{table.read, table.ok, table.points.ReverseCount()});
    }
    file.SetReadObserver(&log_);
    // Read directly instead of through ReadSection, since these tables stay in the model and their
    // charge must not be handed back right after the read. The stream is tested each time because
    // a reader may have closed it.
    if (file.HasStream()) {
        namedRefsOk_ = file.ReadNamedRefs(&namedRefs_, budget_) == 1;
        log_.EndSection(namedRefsOk_);
        if (log_.TakeOverBudget())
            NoteOverBudget(ReplayText::SectionName(Observer::kNamedRefSection, 0));
    }
    if (file.HasStream()) {
        stringsOk_ = file.ReadStrings(&strings_, budget_) == 1;
        log_.EndSection(stringsOk_);
        if (log_.TakeOverBudget())
            NoteOverBudget(ReplayText::SectionName(Observer::kStringSection, 0));
    }
    file.SetReadObserver(nullptr);
    // A negative bank count from the header gives an empty list instead of a huge size.
    bankSummaries_.assign(static_cast<size_t>(std::max(banks, 0)), BankSummary{});
    for (int b = 1; b <= banks; ++b) {
        if (onBank) onBank(b);
        // Without this stop, ReadBankInto would reopen the file and read on past the point where
        // the reader gave up.
        if (!file_->HasStream()) break;
        Bank bank;
        ReadBankInto(b, &bank, &log_, nullptr);
        log_.DropDetails();
        BankSummary& summary = bankSummaries_[static_cast<size_t>(b - 1)];
        summary.read = bank.read;
        summary.ok = bank.ok;
        summary.commands = bank.commands.ReverseCount();
        summary.groups = bank.frames.GroupCount();
        // An empty map has no front or back to take keys from.
        if (summary.groups > 0) {
            summary.firstGroup = bank.frames.front().first;
            summary.lastGroup = bank.frames.back().first;
        }
        for (const auto& [group, ids] : bank.frames)
            summary.ids += static_cast<long long>(ids.size());
        // The reader closed the stream during this bank. Its number is kept so that GetBank
        // refuses the banks after it.
        if (!file_->HasStream()) {
            readToEnd_ = false;
            closingBank_ = b;
        }
    }
}

// Only the first section that went over is named; later ones leave the name alone.
void ReplayModel::NoteOverBudget(const std::string& section) {
    if (!overBudget_) overBudgetSection_ = section;
    overBudget_ = true;
}

// May swap file_ for the object the callback returns, so a pointer to the old file must not be
// kept across a read.
bool ReplayModel::Readable() {
    if (file_ != nullptr && file_->HasStream()) return true;
    if (!reopen_) return false;
    file_ = reopen_();
    return file_ != nullptr && file_->HasStream();
}

// What the reader charges for the tables is given back at once when they are only looked at
// (`held` null), otherwise when they go (the charge is left in *held); the log gives back its
// own entries. False when the file could not be read from at all.
bool ReplayModel::ReadSection(Observer::Section section, int index, ReadLog* log, int64_t* held,
                              const std::function<bool()>& read) {
    // Leaves *held untouched, so a charge that was 0 stays 0 and a later release gives nothing
    // back.
    if (!Readable()) return false;
    const int64_t before = budget_->Used();
    file_->SetReadObserver(log);
    const bool ok = read();
    file_->SetReadObserver(nullptr);
    // The cost is the growth of the budget's use: 1000 bytes before and 1600 after make 600,
    // either left in *held or given back here.
    const int64_t charged = budget_->Used() - before;
    if (held != nullptr)
        *held = charged;
    else
        budget_->Give(charged);
    if (log != nullptr) {
        log->EndSection(ok);
        if (log->TakeOverBudget()) NoteOverBudget(ReplayText::SectionName(section, index));
    }
    // True even when the section was faulty: `read` says that an attempt was made, `ok` says how
    // it went.
    return true;
}

void ReplayModel::ReadBankInto(int number, Bank* bank, ReadLog* log, int64_t* held) {
    bank->number = number;
    bank->read = ReadSection(Observer::kBankSection, number, log, held, [&] {
        bank->ok = file_->ReadBank(&bank->commands, &bank->frames, static_cast<uint8_t>(number),
                                   budget_) == 1;
        return bank->ok;
    });
}

void ReplayModel::ReadPointTableInto(int table, PointTable* into, ReadLog* log, int64_t* held) {
    into->number = table;
    into->read = ReadSection(Observer::kPointSection, table, log, held, [&] {
        into->ok = file_->ReadPoints(&into->points, static_cast<uint8_t>(table), budget_) == 1;
        return into->ok;
    });
}

// A number that can't be read yields an empty bank, not an error, and it still displaces the bank
// held before. The reference lasts until another number is asked for or the bank is released.
ReplayModel::Bank& ReplayModel::GetBank(int number) {
    if (bank_ != nullptr && bank_->number == number) return *bank_;
    // The old tables go before the new ones are read, so two are never held at once.
    ReleaseBank();
    bank_ = std::make_unique<Bank>();
    bank_->number = number;
    // The range is tested first, so SummaryOfBank is only asked about banks that exist.
    const bool reachable = number >= 1 && number <= BankCount() &&
                           (closingBank_ == 0 || number <= closingBank_) &&
                           SummaryOfBank(number).read;
    if (reachable) ReadBankInto(number, bank_.get(), &bankLog_, &bankCharge_);
    return *bank_;
}

// Works like GetBank with a slot of its own, so changing banks doesn't displace the point table.
ReplayModel::PointTable& ReplayModel::GetPointTable(int table) {
    if (pointTable_ != nullptr && pointTable_->number == table) return *pointTable_;
    ReleasePointTable();
    pointTable_ = std::make_unique<PointTable>();
    pointTable_->number = table;
    const bool reachable =
        table >= 0 && table < PointTableCount() && SummaryOfPointTable(table).read;
    // Read without a log: Load noted all there is to know of it.
    if (reachable) ReadPointTableInto(table, pointTable_.get(), nullptr, &pointCharge_);
    return *pointTable_;
}

// Banks 1 to 3 share table 0, so moving among them causes no new read. A table that was read but
// found faulty is still returned; null means there is none or it couldn't be read.
yq::KRepPointDict* ReplayModel::PointsOfBank(int bank) {
    const int table = yq::KRepHeader::PointTableOfBank(bank);
    if (table < 0 || table >= PointTableCount()) return nullptr;
    PointTable& found = GetPointTable(table);
    return found.read ? &found.points : nullptr;
}

// GetBank comes first because bankLog_ is cleared with each release and holds entries for the
// current bank alone.
const ReadLog::SectionRead* ReplayModel::BankRead(int number) {
    const Bank& bank = GetBank(number);
    if (!bank.read) return nullptr;
    return bankLog_.Find(Observer::kBankSection, number);
}

std::string ReplayModel::BudgetRefusal(const std::string& what) {
    return what + " would need more than yqr's memory budget of " +
           std::to_string(kBudgetBytes / (1024 * 1024)) + " MiB (the module's playback budget)";
}

// Charges the budget before the caller allocates; a refusal leaves as an exception, so callers
// need no result check.
void ReplayModel::Keep(int64_t bytes, const char* what) {
    if (budget_->Take(bytes)) return;
    throw OverBudgetError(BudgetRefusal(what));
}

// The group spans were taken from the bank's frames, so they go before it. Swapping with an empty
// vector frees the storage, which clear() would keep although its charge is returned. Zeroing each
// charge makes a repeated call harmless.
void ReplayModel::ReleaseBank() {
    std::vector<yq::KRepFrameMap::IdSpan>().swap(bankGroups_);
    budget_->Give(bankGroupsCharge_);
    bankGroupsCharge_ = 0;
    bank_.reset();
    bankLog_.Clear();
    budget_->Give(bankCharge_);
    bankCharge_ = 0;
}

void ReplayModel::ReleasePointTable() {
    pointTable_.reset();
    budget_->Give(pointCharge_);
    pointCharge_ = 0;
}

void ReplayModel::DropTables() {
    ReleaseBank();
    ReleasePointTable();
    strings_.Clear();
    namedRefs_.Clear();
}

long long ReplayModel::GroupCount() const {
    long long groups = 0;
    for (const BankSummary& bank : bankSummaries_)
        groups += bank.groups;
    return groups;
}

// Walks the banks through GetBank, so the bank held before the call may be gone afterwards.
std::vector<ReplayModel::GroupRef> ReplayModel::Timeline() {
    Keep(GroupCount() * static_cast<int64_t>(sizeof(GroupRef)), "the list of frame groups");
    std::vector<GroupRef> out;
    out.reserve(static_cast<size_t>(GroupCount()));
    for (int b = 1; b <= BankCount(); ++b) {
        if (SummaryOfBank(b).groups == 0) continue;
        // The index restarts in each bank, as IdsOf expects. Bank 1 with keys 0 and 5 and bank 2
        // with key 5 give {1, 0, 0}, {1, 5, 1} and {2, 5, 0}.
        int32_t index = 0;
        for (const auto& group : GetBank(b).frames)
            out.push_back(GroupRef{b, group.first, index++});
    }
    return out;
}

yq::KRepFrameMap::IdSpan ReplayModel::IdsOf(const GroupRef& ref) {
    const Bank& bank = GetBank(ref.bank);
    // The first request for a bank lists its groups by position, so later ones index directly
    // instead of walking the map again. ReleaseBank empties the list when the bank changes.
    if (bankGroups_.empty() && bank.frames.GroupCount() > 0) {
        bankGroupsCharge_ = static_cast<int64_t>(bank.frames.size() * sizeof(bankGroups_[0]));
        Keep(bankGroupsCharge_, "the frame groups of one bank");
        bankGroups_.reserve(bank.frames.size());
        for (const auto& group : bank.frames)
            bankGroups_.push_back(group.second);
    }
    // A position outside the bank as now held gives an empty span, which callers can loop over
    // without a check.
    if (ref.index < 0 || static_cast<size_t>(ref.index) >= bankGroups_.size()) return {};
    return bankGroups_[static_cast<size_t>(ref.index)];
}

// Null covers a bank out of range, an id that doesn't resolve and a command without a block. The
// pointer belongs to the held bank, so a caller that goes on to another bank must copy the command
// first.
const yq::KRepCommand* ReplayModel::Command(int bank, uint16_t id) {
    if (bank < 1 || bank > BankCount()) return nullptr;
    const yq::KRepCommand* command = GetBank(bank).commands.GetById(id);
    if (command == nullptr || command->GetBlock() == nullptr) return nullptr;
    return command;
}

}  // namespace yqr
