// Draws scenes (ReplayScenes) as SVG: one frame group on a 960 x 600 picture, or a contact sheet
// of several groups scaled down in a grid. The same layout as the page of `yqr view`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ReplayScenes.h"

namespace yqr {

class SvgRenderer {
  public:
    explicit SvgRenderer(const ReplayScenes& scenes) : scenes_(scenes) {}

    // A whole SVG document of scene `index`; `title` goes into its first line.
    std::string Frame(size_t index, const std::string& title) const;
    // A whole SVG document: the scenes at `indices`, `columns` to a row, each at a third of its
    // size. `progress` is told (done, total).
    std::string Sheet(const std::vector<size_t>& indices, int columns, const std::string& title,
                      const std::function<void(size_t, size_t)>& progress) const;
    // `count` indices spread evenly over all scenes, first and last included.
    static std::vector<size_t> EvenlySpaced(size_t scenes, size_t count);

  private:
    // The elements of one scene in the 960 x 600 coordinate system.
    void Draw(std::string& out, size_t index, const std::string& title) const;
    void Minimap(std::string& out, const ReplayScenes::Scene& scene) const;

    const ReplayScenes& scenes_;
    mutable std::vector<std::string> minimapUrls_;
};

}  // namespace yqr
