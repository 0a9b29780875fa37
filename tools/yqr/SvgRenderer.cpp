/*
 * Turns scenes of a recording into SVG text. Draw appends one scene at full canvas size without an
 * <svg> element of its own, so Frame can wrap it as a single picture and Sheet can place many of
 * them scaled down. Mapping carries world coordinates to the canvas from the bounds of all scenes,
 * so a place in the world stays at the same spot from one picture to the next. Minimap images are
 * encoded once and kept as data URLs for later scenes.
 */
#include "SvgRenderer.h"

#include <algorithm>
#include <cstdio>

#include "PngImage.h"
#include "ReplayText.h"

namespace yqr {

namespace {

using L = SceneLayout;

// One decimal is enough for the picture and keeps the text short: 12.34 becomes "12.3".
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// World to picture: one scale for both axes, the world region centred; y grows downwards as
// on a game's screen.
struct Mapping {
    double scale, offsetX, offsetY, minX, minY;
    explicit Mapping(const ReplayScenes::Bounds& b) {
        const double w = L::kWidth - 2.0 * L::kMargin;
        const double h = L::kHeight - 2.0 * L::kMargin;
        // The smaller ratio makes the region fit both ways. The bounds must have some width and
        // height, since both are divisors here.
        scale = std::min(w / (b.maxX - b.minX), h / (b.maxY - b.minY));
        // Half of the space left over goes before the region. On the axis that set the scale
        // nothing is left over, and the offset is just the margin.
        offsetX = L::kMargin + (w - (b.maxX - b.minX) * scale) / 2;
        offsetY = L::kMargin + (h - (b.maxY - b.minY) * scale) / 2;
        minX = b.minX;
        minY = b.minY;
    }
    double X(double x) const { return offsetX + (x - minX) * scale; }
    double Y(double y) const { return offsetY + (y - minY) * scale; }
};

const char* KindColour(int kind) {
    // Kinds 3..7 take colours 0..4 of the table; the test keeps other kinds from indexing outside
    // it.
    return kind >= 3 && kind <= 7 ? L::kKindColours[kind - 3] : L::kForeground;
}

}  // namespace

// Picks scene indices from the first to the last, rounding down in between: 3 out of 10 scenes
// gives 0, 4 and 9. A count above the number of scenes is cut to it, so no index comes twice. A
// count of 1 is handled apart, as it would divide by zero.
std::vector<size_t> SvgRenderer::EvenlySpaced(size_t scenes, size_t count) {
    std::vector<size_t> out;
    if (scenes == 0 || count == 0) return out;
    if (count > scenes) count = scenes;
    for (size_t i = 0; i < count; ++i)
        out.push_back(count == 1 ? 0 : i * (scenes - 1) / (count - 1));
    return out;
}

void SvgRenderer::Minimap(std::string& out, const ReplayScenes::Scene& scene) const {
    // A negative index marks a scene without a minimap.
    if (scene.minimap < 0) return;
    const auto& minimaps = scenes_.Minimaps();
    // One slot for each minimap, empty until first drawn. The resize comes before the reference
    // below is taken, as it could move the strings.
    if (minimapUrls_.size() < minimaps.size()) minimapUrls_.resize(minimaps.size());
    std::string& url = minimapUrls_[static_cast<size_t>(scene.minimap)];
    if (url.empty()) {
        const auto& block = minimaps[static_cast<size_t>(scene.minimap)];
        const auto png = PngImage::Grey(L::kMinimapColumns, L::kMinimapRows, block.data());
        url = "data:image/png;base64," + ReplayText::Base64(png.data(), png.size());
    }
    // Bottom right corner, 12 pixels from both edges.
    const int x = L::kWidth - L::kMinimapColumns - 12;
    const int y = L::kHeight - L::kMinimapRows - 12;
    out += "<image x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(L::kMinimapColumns) + "\" height=\"" + std::to_string(L::kMinimapRows) +
           "\" style=\"image-rendering:pixelated\" href=\"" + url + "\"/>\n";
    out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(L::kMinimapColumns) + "\" height=\"" + std::to_string(L::kMinimapRows) +
           "\" fill=\"none\" stroke=\"" + L::kForeground + "\"/>\n";
    out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y - 4) +
           "\" font-size=\"11\" fill=\"" + L::kForeground + "\">minimap " +
           std::to_string(scene.minimapX) + "," + std::to_string(scene.minimapY) + "</text>\n";
}

// SVG paints in document order, so the sequence here decides what lies on top: background, items,
// texts, camera, minimap, then the heading and the notes. Positions pass through the mapping,
// while box and font sizes are plain canvas pixels and do not change with the scale.
void SvgRenderer::Draw(std::string& out, size_t index, const std::string& title) const {
    const ReplayScenes::Scene& scene = scenes_.SceneAt(index);
    const Mapping map(scenes_.WorldBounds());
    out += "<rect width=\"" + std::to_string(L::kWidth) + "\" height=\"" +
           std::to_string(L::kHeight) + "\" fill=\"" + L::kBackground + "\"/>\n";
    out += "<g font-family=\"sans-serif\">\n";
    for (const auto& item : scene.items) {
        const char* colour = KindColour(item.kind);
        const double x = map.X(item.x1);
        const double y = map.Y(item.y1);
        // The line runs from the item's first point to its second; the box and the name mark the
        // first.
        out += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(map.X(item.x2)) +
               "\" y2=\"" + Num(map.Y(item.y2)) + "\" stroke=\"" + colour +
               "\" stroke-opacity=\"0.5\"/>\n";
        out += "<rect x=\"" + Num(x - L::kBoxSize / 2.0) + "\" y=\"" + Num(y - L::kBoxSize / 2.0) +
               "\" width=\"" + std::to_string(L::kBoxSize) + "\" height=\"" +
               std::to_string(L::kBoxSize) + "\" fill=\"" + colour + "\"/>\n";
        // Names, texts and notes go through Xml, because a stray < or & would break the document.
        out += "<text x=\"" + Num(x + L::kBoxSize) + "\" y=\"" + Num(y - 2) +
               "\" font-size=\"11\" fill=\"" + L::kForeground + "\">" + ReplayText::Xml(item.name) +
               "</text>\n";
    }
    for (const auto& text : scene.texts)
        out += "<text x=\"" + Num(map.X(text.x)) + "\" y=\"" + Num(map.Y(text.y)) +
               "\" font-size=\"13\" fill=\"" + L::kText + "\">" + ReplayText::Xml(text.text) +
               "</text>\n";
    if (scene.hasCamera) {
        const double x = map.X(scene.camera[0]);
        const double y = map.Y(scene.camera[1]);
        // The std::string makes the + work: a literal and a char pointer cannot be added. The
        // cross reaches 14 pixels each way from a circle of radius 7.
        out += "<g stroke=\"" + std::string(L::kCamera) + "\" fill=\"none\"><circle cx=\"" +
               Num(x) + "\" cy=\"" + Num(y) + "\" r=\"7\"/><line x1=\"" + Num(x - 14) + "\" y1=\"" +
               Num(y) + "\" x2=\"" + Num(x + 14) + "\" y2=\"" + Num(y) + "\"/><line x1=\"" +
               Num(x) + "\" y1=\"" + Num(y - 14) + "\" x2=\"" + Num(x) + "\" y2=\"" + Num(y + 14) +
               "\"/></g>\n";
        out += "<text x=\"" + Num(x + 10) + "\" y=\"" + Num(y + 20) +
               "\" font-size=\"11\" fill=\"" + L::kCamera + "\">camera " +
               std::to_string(scene.camera[0]) + "," + std::to_string(scene.camera[1]) + " z " +
               std::to_string(scene.camera[2]) + "</text>\n";
    }
    Minimap(out, scene);
    std::string head = title + "bank " + std::to_string(scene.bank) + " · group " +
                       std::to_string(scene.group) + " · " + std::to_string(scene.items.size()) +
                       " items";
    if (scene.copiedItems > 0) head += " (+" + std::to_string(scene.copiedItems) + " copied)";
    // The heading is escaped as a whole, so callers pass the title as plain text.
    out += "<text x=\"12\" y=\"20\" font-size=\"14\" fill=\"" + std::string(L::kForeground) +
           "\">" + ReplayText::Xml(head) + "</text>\n";
    // Notes stand below the heading at y 38, 53, 68 and so on.
    int line = 0;
    for (const auto& note : scene.notes)
        out += "<text x=\"12\" y=\"" + std::to_string(38 + 15 * line++) +
               "\" font-size=\"12\" fill=\"" + L::kText + "\">" + ReplayText::Xml(note) +
               "</text>\n";
    out += "</g>\n";
}

std::string SvgRenderer::Frame(size_t index, const std::string& title) const {
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(L::kWidth) + "\" height=\"" + std::to_string(L::kHeight) +
                      "\" viewBox=\"0 0 " + std::to_string(L::kWidth) + " " +
                      std::to_string(L::kHeight) + "\">\n";
    Draw(out, index, title);
    out += "</svg>\n";
    return out;
}

// Lays the scenes out row by row, each cell a third of the canvas in width and height. `columns`
// must be at least 1, as it is a divisor, and `progress` must hold a function, as it is called
// without a test.
std::string SvgRenderer::Sheet(const std::vector<size_t>& indices, int columns,
                               const std::string& title,
                               const std::function<void(size_t, size_t)>& progress) const {
    const int cellW = L::kWidth / 3;
    const int cellH = L::kHeight / 3;
    const int gap = 6;
    const int count = static_cast<int>(indices.size());
    // No more columns than scenes, so a short list leaves no empty cells at the side; an empty
    // list still gets one column to divide by.
    if (columns > count) columns = count > 0 ? count : 1;
    // Rounds up: 7 scenes in 3 columns need (7 + 2) / 3 = 3 rows.
    const int rows = (count + columns - 1) / columns;
    const int width = columns * (cellW + gap) + gap;
    // The extra 24 pixels are the title's strip at the top, which the y of each cell skips again.
    const int height = rows * (cellH + gap) + gap + 24;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) + "\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#000\"/>\n";
    out += "<text x=\"" + std::to_string(gap) +
           "\" y=\"17\" font-family=\"sans-serif\" "
           "font-size=\"14\" fill=\"" +
           std::string(L::kForeground) + "\">" + ReplayText::Xml(title) + "</text>\n";
    for (int i = 0; i < count; ++i) {
        // Reports the scenes finished so far, so the first call says 0; the call after the loop
        // reports the full number.
        progress(static_cast<size_t>(i), indices.size());
        // In 3 columns, scene 4 goes to column 4 % 3 = 1 and row 4 / 3 = 1, both counted from 0.
        const int x = gap + (i % columns) * (cellW + gap);
        const int y = 24 + gap + (i / columns) * (cellH + gap);
        // The nested element's viewBox is the full canvas, so the viewer scales the scene down and
        // Draw needs no scale of its own.
        out += "<svg x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(cellW) + "\" height=\"" + std::to_string(cellH) +
               "\" viewBox=\"0 0 " + std::to_string(L::kWidth) + " " + std::to_string(L::kHeight) +
               "\">\n";
        Draw(out, indices[static_cast<size_t>(i)], "");
        out += "</svg>\n";
    }
    progress(indices.size(), indices.size());
    out += "</svg>\n";
    return out;
}

}  // namespace yqr
