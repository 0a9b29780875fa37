#include "ReplayModel.h"

namespace yqr {

yq::KRepPointDict* ReplayModel::PointsOfBank(int bank) {
    const int table = yq::KRepHeader::PointTableOfBank(bank);
    if (table < 0 || table >= PointTableCount()) return nullptr;
    PointTable& found = GetPointTable(table);
    return found.read ? &found.points : nullptr;
}

void ReplayModel::DropTables() {
    for (auto& bank : banks_) {
        auto empty = std::make_unique<Bank>();
        empty->number = bank->number;
        empty->read = bank->read;
        empty->ok = bank->ok;
        bank = std::move(empty);
    }
    for (auto& table : pointTables_) {
        auto empty = std::make_unique<PointTable>();
        empty->read = table->read;
        empty->ok = table->ok;
        table = std::move(empty);
    }
}

long long ReplayModel::GroupCount() const {
    long long groups = 0;
    for (const auto& bank : banks_)
        groups += bank->frames.GroupCount();
    return groups;
}

std::vector<ReplayModel::GroupRef> ReplayModel::Timeline() const {
    std::vector<GroupRef> out;
    for (const auto& bank : banks_)
        for (const auto& [group, ids] : bank->frames)
            out.push_back(GroupRef{bank->number, group, ids});
    return out;
}

const yq::KRepCommand* ReplayModel::Command(int bank, uint16_t id) {
    if (bank < 1 || bank > static_cast<int>(banks_.size())) return nullptr;
    const yq::KRepCommand* command = GetBank(bank).commands.GetById(id);
    if (command == nullptr || command->GetBlock() == nullptr) return nullptr;
    return command;
}

}  // namespace yqr
