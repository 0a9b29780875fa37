/*
 * Turns a loaded replay into drawable scenes by playing its commands through a GroupDispatcher and
 * reading the recorded host calls back as JSON. Build walks the banks twice: the first pass
 * gathers the world bounds, the second makes a Scene for the wanted groups and carries the camera
 * and the minimap across the groups between them. A last step copies the minimap blocks the scenes
 * show out of the dispatcher's recorder, which ends with Build. SceneAt and Find read what the
 * latest Build left.
 */
#include "ReplayScenes.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "CallRecorder.h"
#include "GroupDispatcher.h"
#include "ReplayText.h"
#include "play/KRepDispatch.h"

namespace yqr {

const char* const SceneLayout::kKindColours[5] = {"#5e81ac", "#d08770", "#bf616a", "#a3be8c",
                                                  "#b48ead"};

namespace {

int32_t At(const nlohmann::ordered_json& array, size_t index) {
    return array.at(index).get<int32_t>();
}

// A value that is not a string gives an empty text, where a plain get<std::string>() would throw.
std::string TextOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

void ReplayScenes::Build(ReplayModel& model, const std::function<void(size_t, size_t)>& progress) {
    std::vector<size_t> all(static_cast<size_t>(model.GroupCount()));
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    Build(model, all, progress);
}

// `progress` is called without a test, even when there are no groups, so an empty std::function
// would throw. With 1000 groups the bounds pass reports up to about 500 of 1000 and the scene pass
// the rest.
void ReplayScenes::Build(ReplayModel& model, const std::vector<size_t>& wanted,
                         const std::function<void(size_t, size_t)>& progress) {
    scenes_.clear();
    // One scene per distinct index (a sheet of fewer groups than pictures repeats some).
    wanted_ = wanted;
    // std::unique drops equal neighbours, so the list has to be ascending: 0, 0, 1, 2, 2 becomes
    // 0, 1, 2. The walk below and SceneAt's binary search rely on the same order.
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
    minimaps_.clear();
    const auto total = static_cast<size_t>(model.GroupCount());
    // The limits start crossed over, so the first point sets all four, and minX > maxX at the end
    // tells that there was none.
    double minX = std::numeric_limits<double>::max();
    double minY = minX;
    double maxX = std::numeric_limits<double>::lowest();
    double maxY = maxX;
    auto extend = [&](double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    };
    // The bounds: every distinct command a group of a bank lists, dispatched once (a command
    // listed again has the same points).
    {
        GroupDispatcher dispatcher(model, false);
        std::vector<bool> seen;
        size_t i = 0;
        for (int bank = 1; bank <= model.BankCount(); ++bank) {
            if (model.SummaryOfBank(bank).groups == 0) continue;
            // Ids are 16 bits wide, so 65536 flags cover every value. They are reset per bank
            // because an id is looked up within its bank.
            seen.assign(65536, false);
            // Command below asks for the bank already held, so this map stays in place; a GetBank
            // of another bank inside the loop would free it.
            for (const auto& [group, ids] : model.GetBank(bank).frames) {
                if (i++ % 256 == 0) progress(i / 2, total);
                for (uint16_t id : ids) {
                    if (seen[id]) continue;
                    seen[id] = true;
                    const yq::KRepCommand* command = model.Command(bank, id);
                    const HostCall* call =
                        command != nullptr ? dispatcher.Play(bank, *command) : nullptr;
                    if (call == nullptr) continue;
                    const auto args = call->args.ToJson();
                    const std::string name = call->name;
                    if (name == "OnCommand17") {
                        extend(args["x"].get<int32_t>(), args["y"].get<int32_t>());
                    } else if (name == "OnCommand11" || name == "OnCommand12") {
                        for (const auto& item : args["items"])
                            if (item.contains("p1")) extend(At(item["p1"], 0), At(item["p1"], 1));
                    } else if (name == "OnCommand14") {
                        extend(args["x"].get<int32_t>(), args["y"].get<int32_t>());
                    }
                }
            }
        }
    }
    // The scenes: a wanted group's calls in full; of the others only the camera and the
    // latest minimap command, which stay until a group sets them again. That command's block
    // is copied (its bank may be gone when a wanted group shows it) and played only for a
    // scene drawn, so only the blocks drawn are ever kept.
    GroupDispatcher dispatcher(model, true);
    // Only its camera and minimap fields are used: what stands after the groups walked so far,
    // apart from a block still waiting in minimapBlock.
    Scene carried;
    std::vector<uint8_t> minimapBlock;
    int minimapType = 0;
    // When the dispatcher gives no call or no blob, the scene keeps the minimap it has. The index
    // stored is the recorder's until the renumbering at the end.
    auto playMinimap = [&](int bank, Scene* scene) {
        if (minimapBlock.empty()) return;
        const yq::KRepCommand command(minimapType, minimapBlock.data());
        const HostCall* call = dispatcher.Play(bank, command);
        if (call == nullptr || call->blob < 0) return;
        const auto args = call->args.ToJson();
        scene->minimap = call->blob;
        scene->minimapX = args["x"].get<int32_t>();
        scene->minimapY = args["y"].get<int32_t>();
    };
    size_t i = 0;
    size_t next = 0;
    for (int bank = 1; bank <= model.BankCount() && next < wanted_.size(); ++bank) {
        if (model.SummaryOfBank(bank).groups == 0) continue;
        for (const auto& [group, ids] : model.GetBank(bank).frames) {
            if (i % 256 == 0) progress((total + i) / 2, total);
            // A matched entry is left behind at the following group: with 2 and 5 wanted, `next`
            // is still 0 at index 2, becomes 1 at index 3 and matches at 5. Once it passes the
            // last entry, no further bank is read.
            while (next < wanted_.size() && wanted_[next] < i)
                ++next;
            const bool full = next < wanted_.size() && wanted_[next] == i;
            // Counted before the branch, which leaves by continue. This is the play-order index
            // across banks, not the group number.
            ++i;
            if (!full) {
                for (uint16_t id : ids) {
                    const yq::KRepCommand* command = model.Command(bank, id);
                    if (command == nullptr) continue;
                    const int type = command->GetType();
                    // A minimap command that IsDispatched turns down is skipped by the type test
                    // below, so the earlier block stays. An accepted one replaces the waiting
                    // block, so one copy is held at a time.
                    if (type == 21 && yq::KRepDispatch::IsDispatched(*command)) {
                        minimapType = type;
                        minimapBlock.assign(command->GetBlock(),
                                            command->GetBlock() + command->BlockSize());
                        continue;
                    }
                    if (type != 17) continue;
                    const HostCall* call = dispatcher.Play(bank, *command);
                    if (call == nullptr) continue;
                    const auto args = call->args.ToJson();
                    carried.hasCamera = true;
                    carried.camera[0] = args["x"].get<int32_t>();
                    carried.camera[1] = args["y"].get<int32_t>();
                    carried.camera[2] = args["z"].get<int32_t>();
                }
                continue;
            }
            Scene scene;
            scene.bank = bank;
            scene.group = group;
            scene.drawn = true;
            scene.hasCamera = carried.hasCamera;
            std::copy(carried.camera, carried.camera + 3, scene.camera);
            scene.minimap = carried.minimap;
            scene.minimapX = carried.minimapX;
            scene.minimapY = carried.minimapY;
            // The waiting block goes in first, so a minimap command of this group overrides it. It
            // is then cleared, since the result travels on in `carried`; left here, it would be
            // played over a newer minimap in a later scene.
            playMinimap(bank, &scene);
            minimapBlock.clear();
            for (uint16_t id : ids) {
                const yq::KRepCommand* command = model.Command(bank, id);
                if (command == nullptr) continue;
                const HostCall* played = dispatcher.Play(bank, *command);
                if (played == nullptr) continue;
                const HostCall& call = *played;
                const auto args = call.args.ToJson();
                const std::string name = call.name;
                if (name == "OnCommand17") {
                    scene.hasCamera = true;
                    scene.camera[0] = args["x"].get<int32_t>();
                    scene.camera[1] = args["y"].get<int32_t>();
                    scene.camera[2] = args["z"].get<int32_t>();
                } else if (name == "OnCommand11" || name == "OnCommand12") {
                    const int kind = args["kind"].get<int>();
                    if (name == "OnCommand12")
                        scene.notes.push_back("list \"" +
                                              ReplayText::Printable(TextOf(args["name"])) +
                                              "\": " + std::to_string(args["count"].get<int>()) +
                                              " items of kind " + std::to_string(kind));
                    for (const auto& item : args["items"]) {
                        if (!item.contains("p1")) {
                            ++scene.copiedItems;
                            continue;
                        }
                        scene.items.push_back(Item{At(item["p1"], 0), At(item["p1"], 1),
                                                   At(item["p2"], 0), At(item["p2"], 1), kind,
                                                   TextOf(item["name"])});
                    }
                } else if (name == "OnCommand14") {
                    scene.texts.push_back(Text{args["x"].get<int32_t>(), args["y"].get<int32_t>(),
                                               TextOf(args["text"])});
                } else if (name == "OnCommand13") {
                    scene.notes.push_back(TextOf(args["text"]));
                } else if (name == "OnCommand21" && call.blob >= 0) {
                    // The recorder keeps each distinct block once; scenes refer to it by index.
                    scene.minimap = call.blob;
                    scene.minimapX = args["x"].get<int32_t>();
                    scene.minimapY = args["y"].get<int32_t>();
                }
            }
            // The next group starts from what stands at the end of this one; of several camera
            // commands in a group, the last listed wins.
            carried.hasCamera = scene.hasCamera;
            std::copy(scene.camera, scene.camera + 3, carried.camera);
            carried.minimap = scene.minimap;
            carried.minimapX = scene.minimapX;
            carried.minimapY = scene.minimapY;
            scenes_.push_back(std::move(scene));
            // Throws OverBudgetError when the charge does not fit. The renumbering has then not
            // run: the scenes still hold recorder indices and minimaps_ is empty.
            model.Keep(static_cast<int64_t>(sizeof(Scene)), "the scenes drawn");
        }
    }
    progress(total, total);
    // The blocks drawn scenes show, renumbered in order of first use.
    std::vector<int> renumbered(static_cast<size_t>(dispatcher.Recorder().BlobCount()), -1);
    // Scenes showing blobs 2, 0, 2 get 0, 1, 0, and minimaps_ holds blob 2, then blob 0. A blob
    // replaced before its scene was finished, and shown by no other, is not copied.
    for (Scene& scene : scenes_) {
        if (scene.minimap < 0) continue;
        int& index = renumbered[static_cast<size_t>(scene.minimap)];
        if (index < 0) {
            index = static_cast<int>(minimaps_.size());
            minimaps_.push_back(dispatcher.Recorder().Blob(scene.minimap));
        }
        scene.minimap = index;
    }
    if (minX > maxX) {
        minX = 0;
        minY = 0;
        maxX = 1;
        maxY = 1;
    }
    // Never a region of zero size, and a little room around the outermost points.
    const double padX = std::max(1.0, (maxX - minX) * 0.05);
    const double padY = std::max(1.0, (maxY - minY) * 0.05);
    // Points from 0 to 1000 give -50 to 1050; a single point at 40 gets the least padding, 39 to
    // 41.
    bounds_ = Bounds{minX - padX, minY - padY, maxX + padX, maxY + padY};
}

// One scene is pushed per distinct wanted index, in order, so a position in wanted_ is also one in
// scenes_. The match is not checked: an index that was not wanted would give a neighbour's scene
// or read past the end.
const ReplayScenes::Scene& ReplayScenes::SceneAt(size_t index) const {
    const auto at = std::lower_bound(wanted_.begin(), wanted_.end(), index);
    return scenes_[static_cast<size_t>(at - wanted_.begin())];
}

// Compares the group number alone, so if two banks share one, the earlier bank's scene is found.
// The result is a position in Scenes(), not the play-order index SceneAt takes.
int ReplayScenes::Find(int32_t group) const {
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].group == group) return static_cast<int>(i);
    return -1;
}

}  // namespace yqr
