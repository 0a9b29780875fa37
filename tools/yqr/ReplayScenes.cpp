#include "ReplayScenes.h"

#include <algorithm>
#include <limits>

#include "CallRecorder.h"
#include "GroupDispatcher.h"
#include "ReplayText.h"

namespace yqr {

const char* const SceneLayout::kKindColours[5] = {"#5e81ac", "#d08770", "#bf616a", "#a3be8c",
                                                  "#b48ead"};

namespace {

int32_t At(const nlohmann::ordered_json& array, size_t index) {
    return array.at(index).get<int32_t>();
}

std::string TextOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

void ReplayScenes::Build(ReplayModel& model, const std::function<void(size_t, size_t)>& progress) {
    scenes_.clear();
    minimaps_.clear();
    const auto timeline = model.Timeline();
    GroupDispatcher dispatcher(model);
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
    Scene carried;
    for (size_t i = 0; i < timeline.size(); ++i) {
        if (i % 64 == 0) progress(i, timeline.size());
        const auto& ref = timeline[i];
        Scene scene;
        scene.bank = ref.bank;
        scene.group = ref.group;
        scene.hasCamera = carried.hasCamera;
        std::copy(carried.camera, carried.camera + 3, scene.camera);
        scene.minimap = carried.minimap;
        scene.minimapX = carried.minimapX;
        scene.minimapY = carried.minimapY;
        const std::vector<HostCall> calls = dispatcher.PlayGroup(ref.bank, ref.ids);
        for (const HostCall& call : calls) {
            scene.calls.push_back(call.ToText());
            const auto& args = call.args;
            const std::string name = call.name;
            if (name == "OnCommand17") {
                scene.hasCamera = true;
                scene.camera[0] = args["x"].get<int32_t>();
                scene.camera[1] = args["y"].get<int32_t>();
                scene.camera[2] = args["z"].get<int32_t>();
                extend(scene.camera[0], scene.camera[1]);
            } else if (name == "OnCommand11" || name == "OnCommand12") {
                const int kind = args["kind"].get<int>();
                if (name == "OnCommand12")
                    scene.notes.push_back("list \"" + ReplayText::Printable(TextOf(args["name"])) +
                                          "\": " + std::to_string(args["count"].get<int>()) +
                                          " items of kind " + std::to_string(kind));
                for (const auto& item : args["items"]) {
                    if (!item.contains("p1")) {
                        ++scene.copiedItems;
                        continue;
                    }
                    Item box{At(item["p1"], 0),
                             At(item["p1"], 1),
                             At(item["p2"], 0),
                             At(item["p2"], 1),
                             kind,
                             TextOf(item["name"])};
                    extend(box.x1, box.y1);
                    scene.items.push_back(std::move(box));
                }
            } else if (name == "OnCommand14") {
                Text text{args["x"].get<int32_t>(), args["y"].get<int32_t>(), TextOf(args["text"])};
                extend(text.x, text.y);
                scene.texts.push_back(std::move(text));
            } else if (name == "OnCommand13") {
                scene.notes.push_back(TextOf(args["text"]));
            } else if (name == "OnCommand21" && call.blob >= 0) {
                // The recorder keeps each distinct block once; scenes refer to it by index.
                scene.minimap = call.blob;
                scene.minimapX = args["x"].get<int32_t>();
                scene.minimapY = args["y"].get<int32_t>();
            }
        }
        carried.hasCamera = scene.hasCamera;
        std::copy(scene.camera, scene.camera + 3, carried.camera);
        carried.minimap = scene.minimap;
        carried.minimapX = scene.minimapX;
        carried.minimapY = scene.minimapY;
        scenes_.push_back(std::move(scene));
    }
    progress(timeline.size(), timeline.size());
    for (int b = 0; b < dispatcher.Recorder().BlobCount(); ++b)
        minimaps_.push_back(dispatcher.Recorder().Blob(b));
    if (minX > maxX) {
        minX = 0;
        minY = 0;
        maxX = 1;
        maxY = 1;
    }
    // Never a region of zero size, and a little room around the outermost points.
    const double padX = std::max(1.0, (maxX - minX) * 0.05);
    const double padY = std::max(1.0, (maxY - minY) * 0.05);
    bounds_ = Bounds{minX - padX, minY - padY, maxX + padX, maxY + padY};
}

int ReplayScenes::Find(int32_t group) const {
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].group == group) return static_cast<int>(i);
    return -1;
}

}  // namespace yqr
