// What each frame group shows, drawn schematically by `yqr view` (on a canvas) and `yqr render`
// (as SVG): the camera, the draw-list items of kinds 3..7 as boxes with their names at their
// first point and a line to their second, the texts at their positions, the formatted texts as
// notes, and the minimap block as a small grey picture. Everything comes from the host calls
// the module's dispatch makes for the group (GroupDispatcher).
//
// The camera and the minimap stay as they were until a group sets them again; items and texts
// belong to their group only. Items of the copied kinds (0, 1, 2, 8, 9) carry no points the
// module knows of and are only counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ReplayModel.h"

namespace yqr {

// The drawing's fixed layout, shared by the SVG renderer and the page (which is given these
// values with its data).
struct SceneLayout {
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 600;
    static constexpr int kMargin = 32;
    static constexpr int kBoxSize = 10;
    static constexpr int kMinimapColumns = 128;
    static constexpr int kMinimapRows = 144;
    // Colours of the item kinds 3..7, then background, foreground, camera, text.
    static const char* const kKindColours[5];
    static constexpr const char* kBackground = "#11151c";
    static constexpr const char* kForeground = "#d8dee9";
    static constexpr const char* kCamera = "#ebcb8b";
    static constexpr const char* kText = "#a3be8c";
};

class ReplayScenes {
  public:
    struct Item {
        int32_t x1, y1, x2, y2;
        int kind;
        std::string name;
    };
    struct Text {
        int32_t x, y;
        std::string text;
    };
    struct Scene {
        int bank = 0;
        int32_t group = 0;
        bool hasCamera = false;
        int32_t camera[3] = {0, 0, 0};
        std::vector<Item> items;
        std::vector<Text> texts;
        std::vector<std::string> notes;  // formatted texts and named lists
        int copiedItems = 0;
        int minimap = -1;  // index into Minimaps()
        int32_t minimapX = 0, minimapY = 0;
        bool drawn = false;  // built in full (the camera and the minimap are set in every one)
    };
    struct Bounds {
        double minX = 0, minY = 0, maxX = 1, maxY = 1;
    };

    // The scenes of the frame groups at the indices in `wanted` (ascending, indices in play
    // order: banks ascending), built in full, each with the camera and the minimap that stand
    // at it. The world bounds cover every group. Memory grows with the wanted scenes and the
    // distinct commands of one bank, not with the length of the replay. `progress` is told
    // (done, total) now and then.
    void Build(ReplayModel& model, const std::vector<size_t>& wanted,
               const std::function<void(size_t, size_t)>& progress);
    // Every scene built in full.
    void Build(ReplayModel& model, const std::function<void(size_t, size_t)>& progress);

    // The scenes built, in the order of `wanted`.
    const std::vector<Scene>& Scenes() const { return scenes_; }
    // The scene of the group at play-order index `index`, one of those wanted.
    const Scene& SceneAt(size_t index) const;
    // The region of the world every scene is drawn in: all item points, texts and camera
    // positions, with a margin.
    const Bounds& WorldBounds() const { return bounds_; }
    const std::vector<std::vector<uint8_t>>& Minimaps() const { return minimaps_; }
    // The first scene of frame group `group`; -1 when there is none.
    int Find(int32_t group) const;

  private:
    std::vector<Scene> scenes_;
    std::vector<size_t> wanted_;
    Bounds bounds_;
    std::vector<std::vector<uint8_t>> minimaps_;
};

}  // namespace yqr
