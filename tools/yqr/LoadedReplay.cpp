/*
 * Opens a replay through input_, reads it into model_ and turns a refusal at either step into an
 * exit status. Load comes first, since the other methods ask about what it left in those two
 * members. Damage does not stop a load: FirstProblem finds it afterwards, and Damaged and
 * ReportDamage both rest on its answer. Schedule uses LeadInGroups to drop the start of bank 1
 * from the playback order.
 */
#include "LoadedReplay.h"

#include <cstdio>

#include "ExitStatus.h"
#include "ProgressBar.h"
#include "ReplayText.h"

namespace yqr {

int LoadedReplay::Load(const std::string& path, bool progress) {
    path_ = path;
    const ReplayInput::Status status = input_.Open(path, progress);
    switch (status) {
        case ReplayInput::kOk:
        case ReplayInput::kDamaged:
            break;
        case ReplayInput::kNotReplay:
            std::fprintf(stderr, "yqr: %s\n", input_.Error().c_str());
            return kExitFaulty;
        case ReplayInput::kCannotOpen:
        case ReplayInput::kNoScratch:
            std::fprintf(stderr, "yqr: %s\n", input_.Error().c_str());
            return kExitIo;
    }
    ProgressBar bar("reading", input_.File().HeaderCopy().BankCount());
    model_.Load(
        input_.File(),
        [&](int bank) {
            if (progress) bar.Update(bank);
        },
        [this] { return input_.Reopen(); });
    // Checked before success is returned, so callers that got kExitOk never work on a model that
    // went over its budget.
    if (model_.OverBudget()) {
        std::fprintf(stderr, "yqr: %s: %s; refused\n", ReplayText::Printable(path_).c_str(),
                     ReplayModel::BudgetRefusal(model_.OverBudgetSection()).c_str());
        return kExitFaulty;
    }
    return kExitOk;
}

bool LoadedReplay::Damaged() const {
    return !FirstProblem().empty();
}

// Looks at the input's own error first, then the first logged fault, then an early stop of the
// reader. An empty result means sound, so each problem must yield some text.
std::string LoadedReplay::FirstProblem() const {
    if (!input_.Error().empty()) return input_.Error();
    const auto& faults = model_.Log().Faults();
    if (!faults.empty()) {
        const ReadLog::FaultEntry& fault = faults.front();
        return path_ + ": at offset " + std::to_string(fault.offset) + ": " +
               ReplayText::SectionName(fault.section, fault.index) + ": " +
               ReplayText::FaultText(fault.fault, fault.value);
    }
    if (!model_.ReadToEnd()) return path_ + ": the reader stopped at a negative frame group";
    return "";
}

int LoadedReplay::ReportDamage() const {
    const std::string problem = FirstProblem();
    if (problem.empty()) return kExitOk;
    std::fprintf(stderr, "yqr: %s (yqr verify lists every fault)\n", problem.c_str());
    return kExitFaulty;
}

int64_t LoadedReplay::CommandOffset(int bank, uint16_t id) {
    // The table serves one bank at a time, so lookups that alternate between banks refill it on
    // each change.
    if (offsetsBank_ != bank || offsets_.empty()) {
        // One slot for each 16-bit id, so no id can index outside the table.
        offsets_.assign(65536, -1);
        offsetsBank_ = bank;
        const ReadLog::SectionRead* read = model_.BankRead(bank);
        // When several kept entries share an id, the first one gives the offset. Without a read
        // for the bank, all slots stay at -1.
        if (read != nullptr)
            for (const ReadLog::Entry& entry : read->entries)
                if (entry.kept && offsets_[entry.id] < 0) offsets_[entry.id] = entry.offset;
    }
    return offsets_[id];
}

// A group counts only if none of its commands has one of the three types: groups of types {3}, {5,
// 11}, {13} give 1. If no group has one, the result is the number of groups in bank 1.
int LoadedReplay::LeadInGroups() {
    if (model_.BankCount() < 1) return 0;
    int groups = 0;
    for (const auto& [group, ids] : model_.GetBank(1).frames) {
        for (uint16_t id : ids) {
            const yq::KRepCommand* command = model_.Command(1, id);
            if (command == nullptr) continue;
            const int type = command->GetType();
            if (type == 11 || type == 13 || type == 14) return groups;
        }
        ++groups;
    }
    return groups;
}

std::vector<ReplayModel::GroupRef> LoadedReplay::Schedule() {
    std::vector<ReplayModel::GroupRef> out;
    if (model_.BankCount() < 1) return out;
    // Charged before the list grows, for all groups in the model, so the lead-in groups left out
    // below are covered too.
    model_.Keep(model_.GroupCount() * static_cast<int64_t>(sizeof(ReplayModel::GroupRef)),
                "the list of frame groups");
    const int skip = LeadInGroups();
    // Counts skipped groups as well, so an entry holds its position in the bank: with a skip of 2,
    // the first entry has index 2.
    int32_t index = 0;
    for (const auto& [group, ids] : model_.GetBank(1).frames) {
        if (index >= skip) out.push_back(ReplayModel::GroupRef{1, group, index});
        ++index;
    }
    // A lead-in that takes up all of bank 1 leaves nothing to play, whatever later banks hold.
    if (out.empty()) return out;
    for (int bank = 2; bank <= model_.BankCount(); ++bank) {
        if (model_.SummaryOfBank(bank).groups == 0) break;
        index = 0;
        for (const auto& [group, ids] : model_.GetBank(bank).frames)
            out.push_back(ReplayModel::GroupRef{bank, group, index++});
    }
    return out;
}

}  // namespace yqr
