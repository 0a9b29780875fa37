#include "HtmlViewer.h"

#include <map>
#include <nlohmann/json.hpp>

#include "ReplayText.h"

namespace yqr {

namespace {

using Json = nlohmann::json;

constexpr const char kHead[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<meta name="generator" content="yqr view">
<title>)PAGE";

constexpr const char kBody[] = R"PAGE(</title>
<style>
body { background: #0b0e13; color: #d8dee9; font: 13px sans-serif; margin: 12px; }
#main { display: flex; gap: 12px; align-items: flex-start; }
#scene { border: 1px solid #3b4252; }
#calls { width: 460px; height: 600px; overflow: auto; margin: 0; padding: 6px; background: #161b22;
         border: 1px solid #3b4252; font: 11px monospace; white-space: pre; }
#timeline { display: block; margin-top: 8px; border: 1px solid #3b4252; cursor: pointer; }
#controls { margin-top: 8px; display: flex; gap: 10px; align-items: center; }
#controls button { min-width: 64px; }
#scrub { width: 560px; }
#legend span { margin-right: 10px; }
</style>
</head>
<body>
<div id="title"></div>
<div id="main"><canvas id="scene"></canvas><pre id="calls"></pre></div>
<canvas id="timeline"></canvas>
<div id="controls">
<button id="play" type="button">Play</button>
<label>speed <select id="speed">
<option value="0.25">0.25x</option><option value="0.5">0.5x</option><option value="1" selected>1x</option>
<option value="2">2x</option><option value="4">4x</option><option value="8">8x</option><option value="16">16x</option>
</select></label>
<input id="scrub" type="range" min="0" value="0">
<span id="position"></span>
</div>
<div id="legend"></div>
<script type="application/json" id="replay-data">)PAGE";

constexpr const char kScript[] = R"PAGE(</script>
<script>
"use strict";
const data = JSON.parse(document.getElementById("replay-data").textContent);
const L = data.layout;
const groups = data.groups;
const count = groups.length;
const scene = document.getElementById("scene");
const ctx = scene.getContext("2d");
const timeline = document.getElementById("timeline");
const tctx = timeline.getContext("2d");
const callsBox = document.getElementById("calls");
const position = document.getElementById("position");
const scrub = document.getElementById("scrub");
const playButton = document.getElementById("play");
const speedBox = document.getElementById("speed");
scene.width = L.width; scene.height = L.height;
timeline.width = L.width + 472; timeline.height = 56;
scrub.max = Math.max(0, count - 1);
document.getElementById("title").textContent = data.title + " \u2014 " + data.banks + " banks, " + count + " frame groups";
document.getElementById("legend").innerHTML = [3, 4, 5, 6, 7].map(k =>
  '<span style="color:' + L.kindColours[k - 3] + '">\u25A0 kind ' + k + '</span>').join("") +
  '<span style="color:' + L.camera + '">\u2295 camera</span><span style="color:#bf616a">\u2592 pause</span><span>| bank</span>';

const minimaps = data.minimaps.map(text => {
  const raw = atob(text);
  const image = new ImageData(L.minimapColumns, L.minimapRows);
  for (let i = 0; i < L.minimapColumns * L.minimapRows; ++i) {
    const v = raw.charCodeAt(i);
    image.data[4 * i] = v; image.data[4 * i + 1] = v; image.data[4 * i + 2] = v; image.data[4 * i + 3] = 255;
  }
  return image;
});

// World to picture, as the SVG renderer maps it.
const B = data.bounds;
const innerW = L.width - 2 * L.margin, innerH = L.height - 2 * L.margin;
const scale = Math.min(innerW / (B[2] - B[0]), innerH / (B[3] - B[1]));
const offX = L.margin + (innerW - (B[2] - B[0]) * scale) / 2;
const offY = L.margin + (innerH - (B[3] - B[1]) * scale) / 2;
const X = x => offX + (x - B[0]) * scale;
const Y = y => offY + (y - B[1]) * scale;

function drawScene(index) {
  const g = groups[index];
  ctx.fillStyle = L.background;
  ctx.fillRect(0, 0, L.width, L.height);
  ctx.font = "11px sans-serif";
  for (const it of g.i) {
    const colour = L.kindColours[it[4] - 3] || L.foreground;
    const x = X(it[0]), y = Y(it[1]);
    ctx.strokeStyle = colour; ctx.globalAlpha = 0.5;
    ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(X(it[2]), Y(it[3])); ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.fillStyle = colour;
    ctx.fillRect(x - L.box / 2, y - L.box / 2, L.box, L.box);
    ctx.fillStyle = L.foreground;
    ctx.fillText(data.names[it[5]], x + L.box, y - 2);
  }
  ctx.font = "13px sans-serif";
  ctx.fillStyle = L.text;
  for (const t of g.t) ctx.fillText(t[2], X(t[0]), Y(t[1]));
  if (g.c) {
    const x = X(g.c[0]), y = Y(g.c[1]);
    ctx.strokeStyle = L.camera;
    ctx.beginPath(); ctx.arc(x, y, 7, 0, 2 * Math.PI); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 14, y); ctx.lineTo(x + 14, y); ctx.moveTo(x, y - 14); ctx.lineTo(x, y + 14); ctx.stroke();
    ctx.font = "11px sans-serif"; ctx.fillStyle = L.camera;
    ctx.fillText("camera " + g.c[0] + "," + g.c[1] + " z " + g.c[2], x + 10, y + 20);
  }
  if (g.m) {
    const mx = L.width - L.minimapColumns - 12, my = L.height - L.minimapRows - 12;
    ctx.putImageData(minimaps[g.m[0]], mx, my);
    ctx.strokeStyle = L.foreground; ctx.strokeRect(mx + 0.5, my + 0.5, L.minimapColumns, L.minimapRows);
    ctx.font = "11px sans-serif"; ctx.fillStyle = L.foreground;
    ctx.fillText("minimap " + g.m[1] + "," + g.m[2], mx, my - 4);
  }
  ctx.font = "14px sans-serif"; ctx.fillStyle = L.foreground;
  let head = "bank " + g.b + " \u00B7 group " + g.g + " \u00B7 " + g.i.length + " items";
  if (g.k > 0) head += " (+" + g.k + " copied)";
  ctx.fillText(head, 12, 20);
  ctx.font = "12px sans-serif"; ctx.fillStyle = L.text;
  g.n.forEach((note, line) => ctx.fillText(note, 12, 38 + 15 * line));
}

// The timeline runs over ticks, so a pause of the recording shows as a gap.
const firstTick = count ? groups[0].g : 0;
let lastTick = firstTick;
for (const g of groups) lastTick = Math.max(lastTick, g.g + 3);
const TX = tick => 8 + (tick - firstTick) / Math.max(1, lastTick - firstTick) * (timeline.width - 16);
function drawTimeline(index) {
  tctx.fillStyle = "#161b22";
  tctx.fillRect(0, 0, timeline.width, timeline.height);
  tctx.fillStyle = "#2e3440";
  tctx.fillRect(8, 22, timeline.width - 16, 12);
  for (let i = 1; i < count; ++i) {
    const gap = groups[i].g - groups[i - 1].g;
    if (gap > 3) {
      tctx.fillStyle = "rgba(191,97,106,0.8)";
      tctx.fillRect(TX(groups[i - 1].g + 3), 18, Math.max(2, TX(groups[i].g) - TX(groups[i - 1].g + 3)), 20);
    }
    if (groups[i].b !== groups[i - 1].b) {
      tctx.fillStyle = L.foreground;
      tctx.fillRect(TX(groups[i].g), 10, 2, 36);
      tctx.font = "10px sans-serif";
      tctx.fillText("bank " + groups[i].b, TX(groups[i].g) + 3, 10);
    }
  }
  if (count) {
    tctx.fillStyle = L.camera;
    const x = TX(groups[index].g);
    tctx.fillRect(x - 1, 14, 3, 28);
    tctx.font = "10px sans-serif";
    tctx.fillText("tick " + groups[index].g, Math.min(x + 4, timeline.width - 60), 52);
  }
}

let current = 0;
let timer = null;
const shown = [];
function show(index) {
  if (!count) return;
  current = Math.max(0, Math.min(count - 1, index));
  drawScene(current);
  drawTimeline(current);
  const g = groups[current];
  callsBox.textContent = "bank " + g.b + " group " + g.g + ": " + g.calls.length + " host calls\n" + g.calls.join("\n");
  position.textContent = "group " + (current + 1) + " / " + count;
  scrub.value = current;
  shown.push(current);
  if (probe) report();
}
function interval() { return 100 / Number(speedBox.value); }
function play() {
  if (timer !== null || !count) return;
  if (current >= count - 1) show(0);
  playButton.textContent = "Pause";
  timer = setInterval(() => { if (current >= count - 1) pause(); else show(current + 1); }, interval());
}
function pause() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  playButton.textContent = "Play";
}
playButton.addEventListener("click", () => timer === null ? play() : pause());
speedBox.addEventListener("change", () => { if (timer !== null) { pause(); play(); } });
scrub.addEventListener("input", () => show(Number(scrub.value)));
timeline.addEventListener("click", event => {
  const rect = timeline.getBoundingClientRect();
  const tick = firstTick + (event.clientX - rect.left - 8) / (timeline.width - 16) * (lastTick - firstTick);
  let best = 0;
  for (let i = 0; i < count; ++i) if (Math.abs(groups[i].g - tick) < Math.abs(groups[best].g - tick)) best = i;
  show(best);
});
document.addEventListener("keydown", event => {
  if (event.key === " ") { timer === null ? play() : pause(); event.preventDefault(); }
  else if (event.key === "ArrowRight") show(current + 1);
  else if (event.key === "ArrowLeft") show(current - 1);
  else if (event.key === "Home") show(0);
  else if (event.key === "End") show(count - 1);
});

// The probe: what the page showed, for a test that drives a headless browser.
const probe = location.hash.indexOf("probe") >= 0;
const frames = [];
function report() {
  if (frames.length < 3 && (shown.length === 1 || shown.length === 8 || current === count - 1))
    frames.push({group: current, png: scene.toDataURL("image/png")});
  let out = document.getElementById("probe");
  if (!out) { out = document.createElement("pre"); out.id = "probe"; out.hidden = true; document.body.appendChild(out); }
  out.textContent = JSON.stringify({groups: count, shown: shown, position: position.textContent, frames: frames});
}
const start = /group=(\d+)/.exec(location.hash);
show(start ? Number(start[1]) : 0);
if (probe) { speedBox.value = "16"; play(); }
</script>
</body>
</html>
)PAGE";

// A script element ends at "</", whatever the JSON means by it.
std::string ScriptSafe(std::string json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

}  // namespace

std::string HtmlViewer::Page(const ReplayScenes& scenes, const std::string& title) {
    using L = SceneLayout;
    Json data;
    data["title"] = title;
    Json layout;
    layout["width"] = L::kWidth;
    layout["height"] = L::kHeight;
    layout["margin"] = L::kMargin;
    layout["box"] = L::kBoxSize;
    layout["minimapColumns"] = L::kMinimapColumns;
    layout["minimapRows"] = L::kMinimapRows;
    layout["kindColours"] = Json::array();
    for (const char* colour : L::kKindColours)
        layout["kindColours"].push_back(colour);
    layout["background"] = L::kBackground;
    layout["foreground"] = L::kForeground;
    layout["camera"] = L::kCamera;
    layout["text"] = L::kText;
    data["layout"] = layout;
    const auto& b = scenes.WorldBounds();
    data["bounds"] = Json::array({b.minX, b.minY, b.maxX, b.maxY});
    int banks = 0;
    std::map<std::string, int> nameIndex;
    Json names = Json::array();
    Json groups = Json::array();
    for (const auto& scene : scenes.Scenes()) {
        banks = std::max(banks, scene.bank);
        Json g;
        g["b"] = scene.bank;
        g["g"] = scene.group;
        g["c"] = scene.hasCamera ? Json::array({scene.camera[0], scene.camera[1], scene.camera[2]})
                                 : Json(nullptr);
        Json items = Json::array();
        for (const auto& item : scene.items) {
            auto [at, fresh] = nameIndex.emplace(item.name, static_cast<int>(nameIndex.size()));
            if (fresh) names.push_back(item.name);
            items.push_back(
                Json::array({item.x1, item.y1, item.x2, item.y2, item.kind, at->second}));
        }
        g["i"] = std::move(items);
        Json texts = Json::array();
        for (const auto& text : scene.texts)
            texts.push_back(Json::array({text.x, text.y, text.text}));
        g["t"] = std::move(texts);
        g["n"] = scene.notes;
        g["k"] = scene.copiedItems;
        g["m"] = scene.minimap >= 0 ? Json::array({scene.minimap, scene.minimapX, scene.minimapY})
                                    : Json(nullptr);
        g["calls"] = scene.calls;
        groups.push_back(std::move(g));
    }
    data["banks"] = banks;
    data["names"] = std::move(names);
    Json minimaps = Json::array();
    for (const auto& block : scenes.Minimaps())
        minimaps.push_back(ReplayText::Base64(block.data(), block.size()));
    data["minimaps"] = std::move(minimaps);
    data["groups"] = std::move(groups);

    std::string page = kHead;
    page += ReplayText::Xml("yqr view: " + title);
    page += kBody;
    // ASCII only, so no text of the file can be taken for markup or break the encoding.
    page += ScriptSafe(data.dump(-1, ' ', true, Json::error_handler_t::replace));
    page += kScript;
    return page;
}

}  // namespace yqr
