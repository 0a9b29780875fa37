/*
 * Builds one self-contained HTML page that plays a replay in the browser. Page has ViewerData lay
 * the replay out as bytes, packs them with Deflate, encodes them as Base64 and sets the text
 * between fixed pieces of markup, style and script. In the browser the script goes the other way:
 * start inflates the embedded text, decode lays typed arrays over the bytes and derives markers
 * and view fits, and show draws one group. From then on the input handlers change shared state,
 * such as the mode, zoom and pan, and go through show again to redraw from it.
 */
#include "HtmlViewer.h"

#include <zlib.h>

#include <stdexcept>

#include "ReplayText.h"

namespace yqr {

namespace {

// Stops right after the opening title tag, so the text joined to it must already be escaped. The
// charset line stands before the title because the title may hold non-ASCII text. The content
// policy denies everything by default and then admits only inline script, inline style and data:
// images. A linked stylesheet, a font file or a fetch added to the page would therefore be blocked
// by the browser, and the replay has to travel inside the page itself. The raw literal lets quotes
// and line breaks stand as they are.
constexpr const char kHead[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<meta name="generator" content="yqr view">
<title>)PAGE";

// Closes the title and ends inside the data element, whose type is no script type, so the browser
// keeps the content as text and does not run it. The script looks elements up by id, some of them
// as soon as it runs, so the ids must stay and the elements must come before it. The canvas sizes,
// 820 by 520 and 820 by 84, are repeated there as W, H, TW and TH and have to change together. The
// speed values divide the 100 ms between two groups: 4 gives 25 ms, 0.5 gives 200 ms.
constexpr const char kBody[] = R"PAGE(</title>
<style>
* { box-sizing: border-box; }
body { background: #0b0e13; color: #d8dee9; font: 13px sans-serif; margin: 8px; max-width: 1264px; }
#title { margin-bottom: 6px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#main { display: flex; gap: 10px; align-items: flex-start; }
#scene { border: 1px solid #3b4252; cursor: grab; display: block; }
#timeline { display: block; margin-top: 6px; border: 1px solid #3b4252; cursor: pointer; }
#side { width: 390px; flex: none; display: flex; flex-direction: column; gap: 6px; }
#legend { display: flex; flex-wrap: wrap; gap: 2px 10px; font-size: 11px; }
#details { min-height: 64px; max-height: 120px; overflow: auto; margin: 0; padding: 6px; background: #161b22;
           border: 1px solid #3b4252; font: 11px monospace; white-space: pre-wrap; word-break: break-all; }
#calls { height: 390px; overflow: auto; margin: 0; padding: 6px; background: #161b22;
         border: 1px solid #3b4252; font: 11px monospace; white-space: pre; }
#controls { margin-top: 6px; display: flex; gap: 8px; align-items: center; flex-wrap: wrap; }
#controls button { min-width: 56px; }
#scrub { width: 300px; }
#keys { margin-top: 6px; font-size: 11px; color: #8a93a3; }
#status { color: #ebcb8b; }
#tip { position: absolute; background: #2e3440; color: #eceff4; padding: 2px 6px; font-size: 11px;
       border: 1px solid #4c566a; pointer-events: none; white-space: nowrap; }
</style>
</head>
<body>
<div id="title">yqr view</div>
<div id="status">reading the replay&hellip;</div>
<div id="main">
<div id="left">
<canvas id="scene" width="820" height="520"></canvas>
<canvas id="timeline" width="820" height="84"></canvas>
<div id="controls">
<button id="play" type="button">Play</button>
<label>speed <select id="speed">
<option value="0.25">0.25x</option><option value="0.5">0.5x</option><option value="1" selected>1x</option>
<option value="2">2x</option><option value="4">4x</option><option value="8">8x</option><option value="16">16x</option>
</select></label>
<button id="mode" type="button">World view (C)</button>
<label><input id="names" type="checkbox" checked> names (N)</label>
<input id="scrub" type="range" min="0" value="0">
<span id="position"></span>
</div>
</div>
<div id="side">
<div id="legend"></div>
<pre id="details"></pre>
<pre id="calls"></pre>
</div>
</div>
<div id="keys">Keys: Space play/pause &middot; &larr; &rarr; step (Shift: 10 groups) &middot; Home End first/last &middot;
[ ] previous/next marker &middot; + &minus; zoom (or the wheel) &middot; 0 reset zoom &middot; W A S D pan (or drag) &middot;
C camera/world view &middot; N names &middot; hover or click an item for its call &middot; click the timeline to jump</div>
<div id="tip" hidden></div>
<script type="application/octet-stream" id="replay-data">)PAGE";

constexpr const char kScript[] = R"PAGE(</script>
<script>
"use strict";
// The page of `yqr view`. The replay arrives as one deflated blob (laid out as ViewerData
// writes it), inflated with the browser's own DecompressionStream.
const W = 820, H = 520;            // the picture, in CSS pixels
const TW = 820, TH = 84;           // the timeline
const KIND_COLOURS = {3: "#5e81ac", 4: "#d08770", 5: "#bf616a", 6: "#a3be8c", 7: "#b48ead"};
const KIND_NAMES = {
  3: "kind 3: point, target, value",
  4: "kind 4: point, target, two offsets",
  5: "kind 5: point, target, two more points",
  6: "kind 6: point, target only",
  7: "kind 7: point, target, five values"};
const BACKGROUND = "#11151c", FOREGROUND = "#d8dee9", CAMERA = "#ebcb8b", TEXT = "#a3be8c";
const LANES = [
  {kind: "bank", label: "bank swap", colour: "#d8dee9"},
  {kind: "pause", label: "pause", colour: "#bf616a"},
  {kind: "mode", label: "mode (20)", colour: "#88c0d0"},
  {kind: "chat", label: "chat (13)", colour: "#a3be8c"}];
const LANE_LEFT = 74, LANE_TOP = 8, LANE_HEIGHT = 13;
const $ = id => document.getElementById(id);
const scene = $("scene"), ctx = scene.getContext("2d");
const timeline = $("timeline"), tctx = timeline.getContext("2d");
const tip = $("tip");

let D = null;  // the decoded replay
let current = 0, timer = null, mode = "camera", showNames = true;
let zoom = 1, panX = 0, panY = 0;
let drawn = [];      // what the picture shows, for picking: {x, y, w, h, call, item, index}
let selected = null;
const shown = [];

function fail(message) { $("status").textContent = message; }

// An event's position in a canvas's own pixels (its border left out).
function canvasPoint(canvas, event) {
  const rect = canvas.getBoundingClientRect();
  return [(event.clientX - rect.left - canvas.clientLeft) * canvas.width / canvas.clientWidth,
          (event.clientY - rect.top - canvas.clientTop) * canvas.height / canvas.clientHeight];
}

async function inflate(text) {
  let bytes;
  if (typeof Uint8Array.fromBase64 === "function") bytes = Uint8Array.fromBase64(text);
  else {
    const raw = atob(text);
    bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  }
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
  return await new Response(stream).arrayBuffer();
}

function decode(buffer) {
  const jsonLength = new DataView(buffer).getUint32(0, true);
  const d = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, jsonLength)));
  let at = (4 + jsonLength + 3) & ~3;
  const take = (n, Type) => { const a = new Type(buffer, at, n); at += 4 * n; return a; };
  const G = d.groups, C = d.calls.length;
  d.groupBank = take(G, Uint32Array);
  d.groupNumber = take(G, Int32Array);
  d.groupStart = take(G + 1, Uint32Array);
  d.groupCalls = take(d.groupCalls, Uint32Array);
  d.callItemStart = take(C + 1, Uint32Array);
  d.callItems = take(d.callItems, Uint32Array);
  d.minimapData = new Uint8Array(buffer, at, d.minimaps * d.minimapBytes);
  d.minimapImages = new Map();
  // Per call: its type as the host sees it; per item: its points when it has them.
  const TYPES = {OnCommand17: 17, OnCommand11: 11, OnCommand12: 12, OnCommand14: 14,
                 OnCommand13: 13, OnCommand21: 21, OnCommand20: 20};
  d.callType = new Uint8Array(C);
  for (let c = 0; c < C; ++c) d.callType[c] = TYPES[d.calls[c].n] || 0;
  const I = d.items.length;
  d.itemX = new Float64Array(I); d.itemY = new Float64Array(I);
  d.itemX2 = new Float64Array(I); d.itemY2 = new Float64Array(I);
  d.itemDrawn = new Uint8Array(I);
  for (let i = 0; i < I; ++i) {
    const it = d.items[i];
    if (!it.p1) continue;
    d.itemDrawn[i] = 1;
    d.itemX[i] = it.p1[0]; d.itemY[i] = it.p1[1]; d.itemX2[i] = it.p2[0]; d.itemY2[i] = it.p2[1];
  }
  // The camera and the minimap stay until a group sets them again.
  d.groupCamera = new Int32Array(G).fill(-1);
  d.groupMinimap = new Int32Array(G).fill(-1);
  let camera = -1, minimap = -1;
  for (let g = 0; g < G; ++g) {
    for (let k = d.groupStart[g]; k < d.groupStart[g + 1]; ++k) {
      const c = d.groupCalls[k], t = d.callType[c];
      if (t === 17) camera = c;
      else if (t === 21 && d.calls[c].m !== undefined) minimap = c;
    }
    d.groupCamera[g] = camera; d.groupMinimap[g] = minimap;
  }
  d.firstTick = G ? d.groupNumber[0] : 0;
  d.lastTick = d.firstTick;
  for (let g = 0; g < G; ++g) d.lastTick = Math.max(d.lastTick, d.groupNumber[g]);
  d.step = usualStep(d);
  d.lastTick += d.step;
  d.markers = findMarkers(d);
  d.worldFit = fitWorld(d);
  d.cameraFit = fitCamera(d);
  return d;
}

// The ticks from one group to the next when nothing was paused: the most common difference.
function usualStep(d) {
  const counts = new Map();
  for (let g = 1; g < Math.min(d.groups, 2000); ++g) {
    const gap = d.groupNumber[g] - d.groupNumber[g - 1];
    if (gap > 0) counts.set(gap, (counts.get(gap) || 0) + 1);
  }
  let best = 1, most = 0;
  for (const [gap, n] of counts) if (n > most || (n === most && gap < best)) { best = gap; most = n; }
  return best;
}

function sameArgs(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

// Pauses (a gap longer than the usual step), bank swaps, mode changes (type 20 with other
// values than the one before) and chat lines (a type-13 call the group before did not list).
function findMarkers(d) {
  const out = [];
  let modeArgs = null, previousChat = new Set();
  for (let g = 0; g < d.groups; ++g) {
    if (g > 0 && d.groupBank[g] !== d.groupBank[g - 1]) out.push({kind: "bank", group: g});
    if (g > 0 && d.groupNumber[g] - d.groupNumber[g - 1] > d.step) out.push({kind: "pause", group: g});
    const chat = new Set();
    let modeChanged = false, chatLine = false;
    for (let k = d.groupStart[g]; k < d.groupStart[g + 1]; ++k) {
      const c = d.groupCalls[k], t = d.callType[c];
      if (t === 20) {
        const args = d.calls[c].a;
        if (modeArgs !== null && !sameArgs(args, modeArgs)) modeChanged = true;
        modeArgs = args;
      } else if (t === 13) {
        chat.add(c);
        if (!previousChat.has(c)) chatLine = true;
      }
    }
    if (modeChanged) out.push({kind: "mode", group: g});
    if (chatLine) out.push({kind: "chat", group: g});
    previousChat = chat;
  }
  return out;
}

function percentile(sorted, p) {
  if (!sorted.length) return 0;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.floor(p * (sorted.length - 1))))];
}

// Draw-item points of up to 400 evenly spaced groups: the world the fits are made for. Texts
// count only when no group has items (a game's interface texts often lie in screen space).
function samplePoints(d, relative) {
  const xs = [], ys = [];
  const step = Math.max(1, Math.floor(d.groups / 400));
  for (const wantItems of [true, false]) {
    for (let g = 0; g < d.groups; g += step) {
      const cam = d.groupCamera[g];
      if (relative && cam < 0) continue;
      const cx = relative ? d.calls[cam].a.x : 0, cy = relative ? d.calls[cam].a.y : 0;
      for (let k = d.groupStart[g]; k < d.groupStart[g + 1]; ++k) {
        const c = d.groupCalls[k], t = d.callType[c];
        if (wantItems && (t === 11 || t === 12)) {
          for (let j = d.callItemStart[c]; j < d.callItemStart[c + 1]; ++j) {
            const i = d.callItems[j];
            if (d.itemDrawn[i]) { xs.push(d.itemX[i] - cx); ys.push(d.itemY[i] - cy); }
          }
        } else if (!wantItems && t === 14) {
          xs.push(d.calls[c].a.x - cx); ys.push(d.calls[c].a.y - cy);
        }
      }
      if (!relative && cam >= 0) { xs.push(d.calls[cam].a.x); ys.push(d.calls[cam].a.y); }
    }
    if (xs.length) break;
  }
  xs.sort((a, b) => a - b); ys.sort((a, b) => a - b);
  return {xs, ys};
}

// A box that holds all but the outermost points (so one stray point does not squash the
// scene), with some room around it and never of zero size.
function robustBox(xs, ys, low, high, withOrigin) {
  if (!xs.length) return null;
  let x0 = percentile(xs, low), x1 = percentile(xs, high);
  let y0 = percentile(ys, low), y1 = percentile(ys, high);
  if (withOrigin) { x0 = Math.min(x0, 0); x1 = Math.max(x1, 0); y0 = Math.min(y0, 0); y1 = Math.max(y1, 0); }
  const padX = Math.max(8, (x1 - x0) * 0.06), padY = Math.max(8, (y1 - y0) * 0.06);
  return {x0: x0 - padX, y0: y0 - padY, x1: x1 + padX, y1: y1 + padY};
}

function fitWorld(d) {
  const {xs, ys} = samplePoints(d, false);
  return robustBox(xs, ys, 0.02, 0.98, false) || {x0: -10, y0: -10, x1: 10, y1: 10};
}

// The frame of the camera: where the scene lies relative to the recorded camera position
// (whether the game's camera names the picture's centre or its corner), the same for every
// group so the picture moves as the camera does.
function fitCamera(d) {
  const {xs, ys} = samplePoints(d, true);
  return robustBox(xs, ys, 0.05, 0.95, true);
}

// World to picture: the view's box fitted into the picture, then the user's zoom and pan.
function transform(g) {
  const cam = D.groupCamera[g];
  let box = D.worldFit, ox = 0, oy = 0;
  const cameraView = mode === "camera" && cam >= 0 && D.cameraFit;
  if (cameraView) { box = D.cameraFit; ox = D.calls[cam].a.x; oy = D.calls[cam].a.y; }
  const base = Math.min(W / (box.x1 - box.x0), H / (box.y1 - box.y0));
  const scale = base * zoom;
  const cx = ox + (box.x0 + box.x1) / 2, cy = oy + (box.y0 + box.y1) / 2;
  return {scale, cameraView: !!cameraView,
          x: wx => W / 2 + panX + (wx - cx) * scale,
          y: wy => H / 2 + panY + (wy - cy) * scale,
          toWorld: (sx, sy) => [cx + (sx - W / 2 - panX) / scale, cy + (sy - H / 2 - panY) / scale]};
}

// Labels are placed only where no other label lies (a grid of 24-pixel cells holds the boxes
// placed so far); the rest show on hover.
class LabelSpace {
  constructor() { this.cells = new Map(); }
  key(cx, cy) { return cx * 65536 + cy; }
  fits(x, y, w, h) {
    for (let cx = Math.floor(x / 24); cx <= Math.floor((x + w) / 24); ++cx)
      for (let cy = Math.floor(y / 24); cy <= Math.floor((y + h) / 24); ++cy)
        for (const b of this.cells.get(this.key(cx, cy)) || [])
          if (x < b[0] + b[2] && b[0] < x + w && y < b[1] + b[3] && b[1] < y + h) return false;
    return true;
  }
  take(x, y, w, h) {
    for (let cx = Math.floor(x / 24); cx <= Math.floor((x + w) / 24); ++cx)
      for (let cy = Math.floor(y / 24); cy <= Math.floor((y + h) / 24); ++cy) {
        const k = this.key(cx, cy);
        if (!this.cells.has(k)) this.cells.set(k, []);
        this.cells.get(k).push([x, y, w, h]);
      }
  }
}

function minimapImage(c) {
  const m = D.calls[c].m;
  if (!D.minimapImages.has(m)) {
    const columns = 128, rows = D.minimapBytes / columns;
    const image = new ImageData(columns, rows);
    const from = D.minimapData.subarray(m * D.minimapBytes, (m + 1) * D.minimapBytes);
    for (let i = 0; i < from.length; ++i) {
      image.data[4 * i] = image.data[4 * i + 1] = image.data[4 * i + 2] = from[i];
      image.data[4 * i + 3] = 255;
    }
    D.minimapImages.set(m, image);
  }
  return D.minimapImages.get(m);
}

function drawScene(g) {
  const T = transform(g);
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, W, H);
  drawn = [];
  const labels = new LabelSpace();
  const notes = [];
  let items = 0, copied = 0;
  // The camera's frame, in the world view.
  const cam = D.groupCamera[g];
  if (cam >= 0) {
    const a = D.calls[cam].a, x = T.x(a.x), y = T.y(a.y);
    if (!T.cameraView && D.cameraFit) {
      ctx.strokeStyle = CAMERA; ctx.setLineDash([4, 4]); ctx.globalAlpha = 0.6;
      ctx.strokeRect(T.x(a.x + D.cameraFit.x0), T.y(a.y + D.cameraFit.y0),
                     (D.cameraFit.x1 - D.cameraFit.x0) * T.scale, (D.cameraFit.y1 - D.cameraFit.y0) * T.scale);
      ctx.setLineDash([]); ctx.globalAlpha = 1;
    }
    ctx.strokeStyle = CAMERA;
    ctx.beginPath(); ctx.arc(x, y, 6, 0, 2 * Math.PI); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 12, y); ctx.lineTo(x + 12, y); ctx.moveTo(x, y - 12); ctx.lineTo(x, y + 12); ctx.stroke();
    drawn.push({x: x - 8, y: y - 8, w: 16, h: 16, call: cam, item: -1, index: -1});
  }
  const texts = [];
  for (let k = D.groupStart[g]; k < D.groupStart[g + 1]; ++k) {
    const c = D.groupCalls[k], t = D.callType[c], call = D.calls[c];
    if (t === 11 || t === 12) {
      if (t === 12) notes.push("list \u201C" + call.a.name + "\u201D: " + call.a.count + " items of kind " + call.a.kind);
      const colour = KIND_COLOURS[call.a.kind] || FOREGROUND;
      for (let j = D.callItemStart[c]; j < D.callItemStart[c + 1]; ++j) {
        const i = D.callItems[j];
        if (!D.itemDrawn[i]) { ++copied; continue; }
        ++items;
        const x = T.x(D.itemX[i]), y = T.y(D.itemY[i]);
        if (x < -50 || y < -50 || x > W + 50 || y > H + 50) continue;
        ctx.strokeStyle = colour; ctx.globalAlpha = 0.5;
        ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(T.x(D.itemX2[i]), T.y(D.itemY2[i])); ctx.stroke();
        ctx.globalAlpha = 1; ctx.fillStyle = colour;
        ctx.fillRect(x - 4, y - 4, 8, 8);
        drawn.push({x: x - 5, y: y - 5, w: 10, h: 10, call: c, item: i, index: j - D.callItemStart[c]});
      }
    } else if (t === 14) texts.push(c);
    else if (t === 13) notes.push(call.a.text === null ? "(no text)" : call.a.text);
  }
  // Texts first, then item names, each only where no earlier one lies: a text that would
  // cover another shows as a dot (hover it for the text).
  ctx.font = "12px sans-serif"; ctx.fillStyle = TEXT; ctx.textBaseline = "alphabetic";
  let hiddenTexts = 0;
  for (const c of texts) {
    const a = D.calls[c].a, text = a.text === null ? "" : a.text;
    const x = T.x(a.x), y = T.y(a.y), w = Math.max(4, ctx.measureText(text).width);
    if (x + w < 0 || y < 0 || x > W || y - 11 > H) continue;
    if (labels.fits(x, y - 11, w, 13)) {
      ctx.fillText(text, x, y);
      labels.take(x, y - 11, w, 13);
      drawn.push({x, y: y - 11, w, h: 13, call: c, item: -1, index: -1});
    } else {
      ++hiddenTexts;
      ctx.fillRect(x - 1.5, y - 5.5, 3, 3);
      drawn.push({x: x - 3, y: y - 7, w: 6, h: 6, call: c, item: -1, index: -1});
    }
  }
  if (showNames) {
    ctx.font = "10px sans-serif"; ctx.fillStyle = FOREGROUND;
    for (const p of drawn) {
      if (p.item < 0) continue;
      const name = D.items[p.item].name;
      if (!name) continue;
      const w = ctx.measureText(name).width, x = p.x + 12, y = p.y - 2;
      if (!labels.fits(x, y, w, 11)) continue;
      labels.take(x, y, w, 11);
      ctx.fillText(name, x, y + 9);
    }
  }
  if (selected !== null && selected.group === g && selected.pick) {
    const p = selected.pick;
    ctx.strokeStyle = "#ffffff"; ctx.lineWidth = 2; ctx.strokeRect(p.x - 2, p.y - 2, p.w + 4, p.h + 4); ctx.lineWidth = 1;
  }
  const mm = D.groupMinimap[g];
  if (mm >= 0) {
    const image = minimapImage(mm), mx = W - image.width - 10, my = H - image.height - 10;
    ctx.putImageData(image, mx, my);
    ctx.strokeStyle = FOREGROUND; ctx.strokeRect(mx + 0.5, my + 0.5, image.width, image.height);
    ctx.font = "10px sans-serif"; ctx.fillStyle = FOREGROUND;
    ctx.fillText("minimap " + D.calls[mm].a.x + "," + D.calls[mm].a.y, mx, my - 4);
  }
  // The head lines, on a band of their own so the scene does not hide them.
  ctx.fillStyle = "rgba(17,21,28,0.8)"; ctx.fillRect(0, 0, W, 22 + 14 * Math.min(notes.length, 4));
  ctx.font = "13px sans-serif"; ctx.fillStyle = FOREGROUND;
  let head = (T.cameraView ? "camera view" : "world view") + " \u00B7 bank " + D.groupBank[g] + " \u00B7 group " +
    D.groupNumber[g] + " \u00B7 " + items + " items" + (copied ? " (+" + copied + " copied, not drawn)" : "") +
    " \u00B7 " + texts.length + " texts" + (hiddenTexts ? " (" + hiddenTexts + " as dots)" : "");
  if (cam >= 0) { const a = D.calls[cam].a; head += " \u00B7 camera " + a.x + "," + a.y + " z " + a.z; }
  if (zoom !== 1) head += " \u00B7 zoom " + zoom.toFixed(2) + "x";
  ctx.fillText(head, 8, 16);
  ctx.font = "11px sans-serif"; ctx.fillStyle = TEXT;
  notes.slice(0, 4).forEach((note, line) => ctx.fillText(note.slice(0, 120), 8, 32 + 14 * line));
  if (notes.length > 4) ctx.fillText("\u2026 " + (notes.length - 4) + " more", 8, 32 + 14 * 4);
}

const TX = tick => LANE_LEFT + (tick - D.firstTick) / Math.max(1, D.lastTick - D.firstTick) * (TW - LANE_LEFT - 8);
const laneY = lane => LANE_TOP + lane * LANE_HEIGHT;

function seconds(tick) {
  const s = (tick - D.firstTick) / D.tickRate;
  const m = Math.floor(s / 60);
  return m + ":" + (s - 60 * m).toFixed(1).padStart(4, "0");
}

function drawTimeline(g) {
  tctx.fillStyle = "#161b22"; tctx.fillRect(0, 0, TW, TH);
  tctx.font = "10px sans-serif"; tctx.textBaseline = "middle";
  LANES.forEach((lane, n) => {
    tctx.fillStyle = "#222833"; tctx.fillRect(LANE_LEFT, laneY(n), TW - LANE_LEFT - 8, LANE_HEIGHT - 2);
    tctx.fillStyle = lane.colour; tctx.fillText(lane.label, 4, laneY(n) + 5);
  });
  for (const m of D.markers) {
    const n = LANES.findIndex(lane => lane.kind === m.kind);
    tctx.fillStyle = LANES[n].colour;
    tctx.fillRect(Math.round(TX(D.groupNumber[m.group])) - 1, laneY(n), 2, LANE_HEIGHT - 2);
  }
  const x = TX(D.groupNumber[g]);
  tctx.fillStyle = CAMERA; tctx.fillRect(x - 1, LANE_TOP - 2, 3, 4 * LANE_HEIGHT + 2);
  tctx.fillStyle = FOREGROUND; tctx.textBaseline = "alphabetic";
  const yText = laneY(4) + 12;
  tctx.fillText("0:00.0", LANE_LEFT, yText);
  const end = seconds(D.lastTick);
  tctx.fillText(end, TW - 8 - tctx.measureText(end).width, yText);
  const here = "tick " + D.groupNumber[g] + " \u00B7 " + seconds(D.groupNumber[g]);
  const w = tctx.measureText(here).width;
  tctx.fillStyle = CAMERA;
  tctx.fillText(here, Math.max(LANE_LEFT + 44, Math.min(x - w / 2, TW - 60 - w)), yText);
}

function valueText(v) {
  if (v === null) return "null";
  if (typeof v === "string") return JSON.stringify(v);
  if (Array.isArray(v)) return "(" + v.map(valueText).join(",") + ")";
  if (typeof v === "object") return "{" + Object.entries(v).map(([k, x]) => k + "=" + valueText(x)).join(" ") + "}";
  return String(v);
}
function callLine(c) {
  const call = D.calls[c];
  let line = call.h + " " + call.s + " " + call.n;
  for (const [k, v] of Object.entries(call.a)) line += " " + k + "=" + valueText(v);
  return line;
}
function itemLine(i, index) {
  return "[" + index + "] " + Object.entries(D.items[i]).map(([k, v]) => k + "=" + valueText(v)).join(" ");
}

function showDetails(pick) {
  const box = $("details");
  if (!pick) { box.textContent = "Click an item, a text or the camera to see its call."; return; }
  let text = callLine(pick.call);
  if (pick.item >= 0) text += "\n  item " + (pick.index + 1) + " of " + (D.callItemStart[pick.call + 1] - D.callItemStart[pick.call]) + ":\n  " + itemLine(pick.item, pick.index);
  box.textContent = text;
}

function show(index) {
  if (!D || !D.groups) return;
  current = Math.max(0, Math.min(D.groups - 1, index));
  drawScene(current);
  drawTimeline(current);
  const g = current, lines = [];
  for (let k = D.groupStart[g]; k < D.groupStart[g + 1]; ++k) {
    const c = D.groupCalls[k];
    const n = D.callItemStart[c + 1] - D.callItemStart[c];
    lines.push(callLine(c) + (n ? " [" + n + " items]" : ""));
  }
  $("calls").textContent = "bank " + D.groupBank[g] + " group " + D.groupNumber[g] + ": " + lines.length + " host calls\n" + lines.join("\n");
  $("position").textContent = "group " + (g + 1) + " / " + D.groups + " \u00B7 tick " + D.groupNumber[g] + " \u00B7 " + seconds(D.groupNumber[g]);
  $("scrub").value = g;
  shown.push(g);
  if (shown.length > 100000) shown.splice(0, 50000);
}
function redraw() { show(current); }

function play() {
  if (timer !== null || !D || !D.groups) return;
  if (current >= D.groups - 1) show(0);
  $("play").textContent = "Pause";
  timer = setInterval(() => { if (current >= D.groups - 1) pause(); else show(current + 1); }, 100 / Number($("speed").value));
}
function pause() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  $("play").textContent = "Play";
}
function setMode(next) {
  mode = next; zoom = 1; panX = 0; panY = 0;
  $("mode").textContent = mode === "camera" ? "World view (C)" : "Camera view (C)";
  redraw();
}
function zoomAt(factor, sx, sy) {
  const next = Math.min(200, Math.max(0.05, zoom * factor));
  const f = next / zoom;
  // The world point under (sx, sy) stays there.
  panX = sx - W / 2 - (sx - W / 2 - panX) * f;
  panY = sy - H / 2 - (sy - H / 2 - panY) * f;
  zoom = next;
  redraw();
}
function jumpMarker(direction) {
  const ticks = D.markers.map(m => m.group).sort((a, b) => a - b);
  const next = direction > 0 ? ticks.find(g => g > current) : ticks.reverse().find(g => g < current);
  if (next !== undefined) show(next);
}

function pick(event) {
  const [sx, sy] = canvasPoint(scene, event);
  let best = null, bestDistance = 1e9;
  for (const p of drawn) {
    if (sx < p.x - 3 || sx > p.x + p.w + 3 || sy < p.y - 3 || sy > p.y + p.h + 3) continue;
    const d = Math.abs(sx - (p.x + p.w / 2)) + Math.abs(sy - (p.y + p.h / 2)) + (p.item < 0 ? 6 : 0);
    if (d < bestDistance) { best = p; bestDistance = d; }
  }
  return best;
}

let drag = null;
function wire() {
  $("play").addEventListener("click", () => timer === null ? play() : pause());
  $("speed").addEventListener("change", () => { if (timer !== null) { pause(); play(); } });
  $("scrub").addEventListener("input", () => show(Number($("scrub").value)));
  $("mode").addEventListener("click", () => setMode(mode === "camera" ? "world" : "camera"));
  $("names").addEventListener("change", () => { showNames = $("names").checked; redraw(); });
  scene.addEventListener("wheel", event => {
    event.preventDefault();
    const [sx, sy] = canvasPoint(scene, event);
    zoomAt(Math.exp(-event.deltaY * 0.0015), sx, sy);
  }, {passive: false});
  scene.addEventListener("mousedown", event => { drag = {x: event.clientX, y: event.clientY, panX, panY, moved: false}; });
  window.addEventListener("mouseup", () => { setTimeout(() => { drag = null; }, 0); });
  scene.addEventListener("mousemove", event => {
    if (drag && (event.buttons & 1)) {
      const dx = event.clientX - drag.x, dy = event.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) { panX = drag.panX + dx; panY = drag.panY + dy; redraw(); }
      tip.hidden = true;
      return;
    }
    const p = pick(event);
    if (!p) { tip.hidden = true; scene.style.cursor = "grab"; return; }
    scene.style.cursor = "pointer";
    const a = D.calls[p.call].a;
    tip.textContent = p.item >= 0 ? (D.items[p.item].name || "(no name)") + " \u00B7 kind " + a.kind
                    : D.callType[p.call] === 14 ? "\u201C" + a.text + "\u201D" : D.calls[p.call].n;
    tip.style.left = (event.pageX + 12) + "px"; tip.style.top = (event.pageY + 12) + "px";
    tip.hidden = false;
  });
  scene.addEventListener("mouseleave", () => { tip.hidden = true; });
  scene.addEventListener("click", event => {
    if (drag && drag.moved) return;
    const p = pick(event);
    selected = p ? {group: current, pick: p} : null;
    showDetails(p);
    redraw();
  });
  timeline.addEventListener("click", event => {
    const [x, y] = canvasPoint(timeline, event);
    const lane = Math.floor((y - LANE_TOP) / LANE_HEIGHT);
    // A click on a lane jumps to its nearest marker within a few pixels.
    if (lane >= 0 && lane < LANES.length) {
      let best = null, bestDistance = 6;
      for (const m of D.markers) {
        if (m.kind !== LANES[lane].kind) continue;
        const d = Math.abs(TX(D.groupNumber[m.group]) - x);
        if (d < bestDistance) { best = m; bestDistance = d; }
      }
      if (best) { show(best.group); return; }
    }
    const tick = D.firstTick + (x - LANE_LEFT) / (TW - LANE_LEFT - 8) * (D.lastTick - D.firstTick);
    let best = 0;
    for (let g = 0; g < D.groups; ++g)
      if (Math.abs(D.groupNumber[g] - tick) < Math.abs(D.groupNumber[best] - tick)) best = g;
    show(best);
  });
  document.addEventListener("keydown", event => {
    if (event.target && event.target.tagName === "SELECT") return;
    const k = event.key;
    if (k === " ") { timer === null ? play() : pause(); }
    else if (k === "ArrowRight") show(current + (event.shiftKey ? 10 : 1));
    else if (k === "ArrowLeft") show(current - (event.shiftKey ? 10 : 1));
    else if (k === "Home") show(0);
    else if (k === "End") show(D.groups - 1);
    else if (k === "]") jumpMarker(1);
    else if (k === "[") jumpMarker(-1);
    else if (k === "+" || k === "=") zoomAt(1.25, W / 2, H / 2);
    else if (k === "-" || k === "_") zoomAt(0.8, W / 2, H / 2);
    else if (k === "0") { zoom = 1; panX = 0; panY = 0; redraw(); }
    else if (k === "w" || k === "W") { panY += 60; redraw(); }
    else if (k === "s" || k === "S") { panY -= 60; redraw(); }
    else if (k === "a" || k === "A") { panX += 60; redraw(); }
    else if (k === "d" || k === "D") { panX -= 60; redraw(); }
    else if (k === "c" || k === "C") setMode(mode === "camera" ? "world" : "camera");
    else if (k === "n" || k === "N") { showNames = !showNames; $("names").checked = showNames; redraw(); }
    else return;
    event.preventDefault();
  });
}

function legend() {
  const out = $("legend");
  const add = (colour, mark, text) => {
    const span = document.createElement("span");
    span.style.color = colour; span.textContent = mark + " " + text;
    out.appendChild(span);
  };
  for (const k of [3, 4, 5, 6, 7]) add(KIND_COLOURS[k], "\u25A0", KIND_NAMES[k]);
  add(TEXT, "Aa", "text (14) at its position");
  add(CAMERA, "\u2295", "camera (17)");
  add(FOREGROUND, "\u25A1", "minimap (21)");
  add("#8a93a3", "\u00B7", "kinds 0, 1, 2, 8, 9: copied bytes, counted only");
}

// The first group that draws anything.
function firstDrawn() {
  for (let g = 0; g < D.groups; ++g)
    for (let k = D.groupStart[g]; k < D.groupStart[g + 1]; ++k) {
      const c = D.groupCalls[k], t = D.callType[c];
      if (t === 14 || t === 13) return g;
      if (t === 11 || t === 12)
        for (let j = D.callItemStart[c]; j < D.callItemStart[c + 1]; ++j) if (D.itemDrawn[D.callItems[j]]) return g;
    }
  return 0;
}

// For tests and scripts that drive the page: what it shows, read-only.
window.yqrView = {
  ready: false,
  get current() { return current; },
  get groups() { return D ? D.groups : 0; },
  get mode() { return mode; },
  get zoom() { return zoom; },
  scale() { return transform(current).scale; },
  toScreen(x, y) { const T = transform(current); return [T.x(x), T.y(y)]; },
  camera(g) { const c = D.groupCamera[g]; return c < 0 ? null : [D.calls[c].a.x, D.calls[c].a.y]; },
  groupNumber(g) { return D.groupNumber[g]; },
  picks() { return drawn.map(p => ({x: p.x + p.w / 2, y: p.y + p.h / 2, name: p.item >= 0 ? D.items[p.item].name : null, call: D.calls[p.call].n})); },
  markers() { return D.markers.map(m => ({kind: m.kind, group: m.group, x: TX(D.groupNumber[m.group]), y: laneY(LANES.findIndex(l => l.kind === m.kind)) + LANE_HEIGHT / 2 - 1})); },
  // Where a point of the picture ("scene") or the timeline lies in the window, for events.
  clientPoint(id, x, y) {
    const canvas = $(id), rect = canvas.getBoundingClientRect();
    return [rect.left + canvas.clientLeft + x * canvas.clientWidth / canvas.width,
            rect.top + canvas.clientTop + y * canvas.clientHeight / canvas.height];
  },
  shown,
  loadMs: 0,
};

async function start() {
  const began = performance.now();
  try {
    if (typeof DecompressionStream !== "function") { fail("This browser cannot inflate the page's data (no DecompressionStream)."); return; }
    D = decode(await inflate($("replay-data").textContent));
  } catch (e) {
    fail("The page's data could not be read: " + e);
    return;
  }
  $("title").textContent = D.title + " \u2014 " + D.banks + " banks, " + D.groups + " frame groups, " +
    seconds(D.lastTick) + " at " + D.tickRate + " ticks/s";
  $("scrub").max = Math.max(0, D.groups - 1);
  legend();
  wire();
  showDetails(null);
  if (!D.groups) { fail("The replay holds no frame group."); window.yqrView.ready = true; return; }
  const at = /group=(\d+)/.exec(location.hash);
  show(at ? Number(at[1]) : firstDrawn());
  $("status").textContent = "";
  window.yqrView.loadMs = performance.now() - began;
  window.yqrView.ready = true;
}
start();
)PAGE";

// Ends the script element that kScript leaves open. An HTML parser ends a script at the closing
// tag it meets, even inside a JavaScript string or comment, so beyond its own opening line kScript
// must not contain that tag.
constexpr const char kEnd[] = R"PAGE(</script>
</body>
</html>
)PAGE";

// zlib's own format (a two-byte head, the deflated data, an Adler-32), which the browser's
// DecompressionStream("deflate") reads.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    // The worst-case packed size, a little above the input's own, since data that does not shrink
    // still needs the format's framing. With that much room a single compress2 call is enough, and
    // no loop for a full output buffer is needed.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    // size goes in as the room in out and comes back as the number of bytes written, so it must
    // not be read as the packed length before this call. Level 6 is what zlib's default level
    // stands for, a middle way between speed and size. As the room covers the worst case, a full
    // buffer is not expected; a lack of working memory can still make the call fail, and then the
    // exception leaves Page too and no partial page is returned.
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK)
        throw std::runtime_error("the page's data could not be deflated");
    // Cuts off the unused end of the worst-case buffer. If the bound were 1013 and 300 bytes were
    // written, 713 zero bytes would otherwise follow the checksum. They would be encoded into the
    // page with the rest, and DecompressionStream treats input after the end of the stream as an
    // error, so the page would report unreadable data instead of showing the replay.
    out.resize(size);
    return out;
}

}  // namespace

// tickRate has to be above zero: the script divides by the rate it finds in the data to turn ticks
// into time, counted from the first group's number and not from tick 0. With a first number of 100
// and 60 ticks a second, tick 4000 is 3900 / 60 = 65 seconds, shown as 1:05.0. The rate serves the
// time texts only. Playback moves on one group per timer beat whatever the ticks between them, so
// a pause in the replay is marked on the timeline but not waited out.
std::string HtmlViewer::Page(const ViewerData& data, const std::string& title, double tickRate) {
    // Declared outside the block because only the encoded text is needed later. The unpacked blob
    // is a temporary that dies at the end of its statement, and the packed bytes go at the closing
    // brace, so a long replay is not held in all its forms while the page string grows.
    std::string encoded;
    {
        // decode reads this layout by position: a little-endian 32-bit length, that many bytes of
        // JSON, padding to a multiple of four, then 32-bit arrays of group banks, group numbers,
        // group starts, group calls, item starts and items, and last the minimap bytes. A JSON of
        // 10 bytes puts the first array at (4 + 10 + 3) & ~3 = 16; a typed array at an offset that
        // is no multiple of four would throw. Both start arrays have one entry extra, so entry g +
        // 1 is the end of g. Any change of order must be made on both sides.
        const std::vector<uint8_t> packed = Deflate(data.Blob(title, tickRate));
        // Three bytes become four characters, so 300 packed bytes add 400 to the page. In the
        // browser, inflate uses Uint8Array.fromBase64 where it exists and otherwise atob with a
        // loop over the characters; both expect the standard alphabet with + and /, so the URL
        // variant would not do. If the text cannot be decoded or inflated, start puts a message in
        // the status line and returns before wire, which leaves D null and no handler attached.
        encoded = ReplayText::Base64(packed.data(), packed.size());
    }
    // Each piece leaves an element open for the next one to close: the title after kHead, the data
    // element after kBody, the script after kScript. With one left out or two swapped, markup
    // would be taken for title text, or script source for replay data.
    std::string page = kHead;
    // Escaped because it lands in markup, where an ampersand or an angle bracket in the title
    // would be parsed. The visible heading takes another way: Blob is given the title unescaped,
    // and the script sets the heading through textContent, which parses no markup. Escaping that
    // one as well would show the reader the escapes themselves.
    page += ReplayText::Xml("yqr view: " + title);
    // Until the script has done its work the reader sees the fixed texts of this piece; the status
    // line says that the replay is being read until start clears it or puts an error there. A
    // replay without frame groups still gives a working page: start fills in the heading and the
    // legend, reports that there is no group and marks the page ready, and show returns before it
    // draws anything.
    page += kBody;
    // Base64 holds no character that could end or comment the script element.
    page += encoded;
    // Much of what the page shows is derived by this script and not stored in the blob. The camera
    // and minimap of a group are the last ones set up to it, or -1 when there was none yet. The
    // usual step is the commonest positive gap near the start, the smaller one on a tie: numbers
    // 0, 10, 20, 50, 60 have gaps 10, 10, 30, 10, so the step is 10, the fourth group gets a pause
    // marker, and the timeline ends at 60 + 10 = 70.
    page += kScript;
    // With its end tag read, the script runs at once, and its last statement calls start.
    // Inflating is asynchronous, so the browser may finish loading the page before the replay is
    // there. Whatever drives the page from outside therefore has to wait for yqrView.ready and not
    // for the load event. The flag is set for an empty replay too, but it stays false after a
    // failure, so a waiting script needs a time limit or a look at the status line.
    page += kEnd;
    // Apart from the title and the encoded data the text is constant. The group it opens with is
    // not stored in it: a hash such as #group=120 in the address gives a group index counted from
    // 0, not a tick, and show clamps it to the last group. Without one, firstDrawn takes the first
    // group with a type-13 or type-14 call or an item that has points, and group 0 when none has.
    return page;
}

}  // namespace yqr
