#include "ReplayCutter.h"

#include <algorithm>
#include <cstring>

#include "CutReferences.h"
#include "file/KRepHeader.h"
#include "file/KRepRecordingSections.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "record/K2DREC.h"

namespace yqr {

namespace {

// The catch-up's state commands in the order it hands them: the camera first, the lead-in's
// calls, then the mode and the minimap.
constexpr int32_t kCamera = 17;
constexpr int32_t kMode = 20;
constexpr int32_t kMinimap = 21;

bool StopsLeadIn(int32_t type) {
    return type == 11 || type == 13 || type == 14;
}

// The bank being filled: its tables, and which cut id each source id of the source bank it
// takes groups from got (0: none yet).
class CutBank {
  public:
    CutBank() : cutIds_(65536, 0), seen_(65536, 0) {}
    yq::KRepCommandDict commands;
    yq::KRepFrameMap frames;
    yq::KRepPointDict points;

    uint16_t& CutIdOf(uint16_t sourceId) { return cutIds_[sourceId]; }
    void ForgetIds() { std::fill(cutIds_.begin(), cutIds_.end(), uint16_t{0}); }
    // The distinct ids of `ids` that have no cut id yet: at most that many commands join the
    // bank with the group (distinct source commands stay distinct when rewritten).
    long long NewIds(const yq::KRepFrameMap::IdSpan& ids) {
        ++pass_;
        long long fresh = 0;
        for (uint16_t id : ids) {
            if (cutIds_[id] != 0 || seen_[id] == pass_) continue;
            seen_[id] = pass_;
            ++fresh;
        }
        return fresh;
    }

  private:
    std::vector<uint16_t> cutIds_;
    std::vector<uint32_t> seen_;  // the NewIds pass that last counted an id
    uint32_t pass_ = 0;
};

}  // namespace

std::vector<std::pair<int, yq::KRepOwnedCommand>> ReplayCutter::CatchUp(long long first) {
    ReplayModel& model = source_;
    std::vector<std::pair<int, yq::KRepOwnedCommand>> out;
    auto copy = [&](int bank, uint16_t id) {
        const yq::KRepCommand* command = model.Command(bank, id);
        if (command == nullptr) return;
        yq::KRepOwnedCommand owned =
            yq::KRepOwnedCommand::Allocate(command->GetType(), command->BlockSize());
        if (!owned.HasBlock()) return;
        std::memcpy(owned.Block(), command->GetBlock(), static_cast<size_t>(command->BlockSize()));
        out.emplace_back(bank, std::move(owned));
    };
    // The latest of each kind as (bank, id), copied once the walk is done.
    std::pair<int, uint16_t> camera{0, 0};
    std::pair<int, uint16_t> mode{0, 0};
    std::pair<int, uint16_t> minimap{0, 0};
    const std::vector<ReplayModel::GroupRef> timeline = model.Timeline();
    for (long long g = 0; g < first && g < static_cast<long long>(timeline.size()); ++g) {
        const ReplayModel::GroupRef& ref = timeline[static_cast<size_t>(g)];
        for (uint16_t id : model.IdsOf(ref)) {
            const yq::KRepCommand* command = model.Command(ref.bank, id);
            if (command == nullptr) continue;
            const int32_t type = command->GetType();
            if (type == kCamera) camera = {ref.bank, id};
            if (type == kMode) mode = {ref.bank, id};
            if (type == kMinimap) minimap = {ref.bank, id};
        }
    }
    if (camera.second != 0) copy(camera.first, camera.second);
    // The lead-in: bank 1's groups before its stop group whole, then the stop group up to its
    // first draw list or text; its type-1 and type-12 commands in their order.
    if (model.BankCount() >= 1) {
        const int whole = leadInGroups_;
        int position = 0;
        for (const auto& [group, ids] : model.GetBank(1).frames) {
            if (position > whole) break;
            for (uint16_t id : ids) {
                const yq::KRepCommand* command = model.Command(1, id);
                if (command == nullptr) continue;
                if (position == whole && StopsLeadIn(command->GetType())) break;
                if (command->GetType() == 1 || command->GetType() == 12) copy(1, id);
            }
            ++position;
        }
    }
    if (mode.second != 0) copy(mode.first, mode.second);
    if (minimap.second != 0) copy(minimap.first, minimap.second);
    return out;
}

ReplayCutter::Outcome ReplayCutter::Write(long long first, long long last, yq::KYQRFile* out) {
    ReplayModel& model = source_;
    Outcome outcome;
    const std::vector<ReplayModel::GroupRef> timeline = model.Timeline();
    if (first < 0 || first > last || last >= static_cast<long long>(timeline.size())) {
        outcome.error = "the range holds no frame group";
        return outcome;
    }
    const auto catchUp = CatchUp(first);
    outcome.catchUpCommands = static_cast<int>(catchUp.size());

    // As the recorder's file begins: a cleared header, written again whole at the end.
    const yq::KRepHeader cleared;
    out->WriteHeader(cleared.Data());
    const yq::KRepHeader& sourceHeader = model.Header();
    char text[yq::KRepHeader::kTextSize + 1] = {};
    std::memcpy(text, sourceHeader.Text(), yq::KRepHeader::kTextSize);
    out->SetHeaderInfo(text, sourceHeader.Value());
    out->SetCaptureMark(sourceHeader.CaptureMark());

    CutReferences references(model);
    auto bank = std::make_unique<CutBank>();
    int cutBank = 1;
    const int32_t firstKey = timeline[static_cast<size_t>(first)].group;
    const int32_t shift = firstKey == 0 && !catchUp.empty() ? 1 : 0;

    // One command of `sourceBank` into the bank being filled; its cut id, 0 when a table of
    // the cut is full or memory ran out.
    auto add = [&](int sourceBank, const yq::KRepCommand& command) -> uint16_t {
        references.UsePoints(sourceBank, &bank->points, yq::KRepHeader::PointTableOfBank(cutBank));
        yq::KRepOwnedCommand rewritten = references.Rewrite(command);
        if (!rewritten.HasBlock() || references.Full()) return 0;
        uint16_t id = 0;
        bank->commands.FindOrAdd(std::move(rewritten), &id);
        return id;
    };
    auto fail = [&](std::string why) {
        outcome.error = std::move(why);
        return outcome;
    };

    const int32_t catchUpKey = firstKey + shift - 1;
    for (const auto& [sourceBank, command] : catchUp) {
        const uint16_t id = add(sourceBank, command.Record());
        if (id == 0) return fail("a table of the cut is full or memory ran out");
        bank->frames.Append(catchUpKey, id);
    }

    // The source bank the ids of the bank being filled refer to, and the one whose groups it
    // took last.
    int sourceBank = timeline[static_cast<size_t>(first)].bank;
    int bankSource = sourceBank;
    for (long long g = first; g <= last; ++g) {
        const ReplayModel::GroupRef& ref = timeline[static_cast<size_t>(g)];
        if (ref.bank != sourceBank) {
            bank->ForgetIds();
            sourceBank = ref.bank;
        }
        const bool crowded =
            bank->commands.Count() + bank->NewIds(model.IdsOf(ref)) > yq::K2DREC::kMaxBankCommands;
        if (bank->frames.GroupCount() > 0 && (ref.bank != bankSource || crowded)) {
            if (cutBank >= yq::KRepHeader::kMaxBanks)
                return fail("the cut would need more than 127 banks");
            yq::KRepRecordingSections::WriteHandedBank(out, &bank->commands, &bank->frames,
                                                       &bank->points, cutBank);
            ++cutBank;
            bank->ForgetIds();
        }
        bankSource = ref.bank;
        const int32_t key = ref.group + shift;
        bool listed = false;
        for (uint16_t sourceId : model.IdsOf(ref)) {
            uint16_t& id = bank->CutIdOf(sourceId);
            if (id == 0) {
                // An id that does not resolve makes no host call: the cut leaves it out.
                const yq::KRepCommand* command = model.Command(ref.bank, sourceId);
                if (command == nullptr) continue;
                id = add(ref.bank, *command);
                if (id == 0) return fail("a table of the cut is full or memory ran out");
            }
            bank->frames.Append(key, id);
            listed = true;
        }
        if (!listed) bank->frames.AddGroup(key, nullptr, 0);
    }
    yq::KRepRecordingSections::WriteEnd(out, &bank->commands, &bank->frames,
                                        &references.NamedRefs(), &bank->points,
                                        &references.Strings(), nullptr);
    outcome.banks = cutBank;
    outcome.groups = last - first + 1 + (catchUp.empty() ? 0 : 1);
    return outcome;
}

}  // namespace yqr
