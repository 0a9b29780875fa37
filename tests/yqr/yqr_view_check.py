#!/usr/bin/env python3
"""Loads the page that `yqr view` writes in a real headless Chromium and uses it as a person
would, with real wheel, mouse and key events (headless_browser.py): it opens on the first group
that draws anything; the camera view follows the recorded camera while the world view stays put;
the wheel and the keys zoom about the pointer; a click on an item shows its host call; a click
on a timeline marker jumps to its group; playing moves group by group; the page fits a 1,280 px
window; texts in the header that look like markup leave a working page.

usage: yqr_view_check.py YQR RECORDER OUTDIR

OUTDIR keeps the pages and a screenshot (yqr-view.png) as test artefacts. Exit 77 (skipped) only
when no chromium exists on this machine and the build is one for Windows.
"""
import json
import os
import sys
import tempfile

from headless_browser import HeadlessBrowser, find_chromium
from yqr_testlib import Checker, Tool, decode_png

BACKGROUND = (0x11, 0x15, 0x1C)
PICTURE = (9, 53, 820, 520)  # where the page puts the picture, near enough for a screenshot


def groups_of(yqr, replay):
    """(bank, group) -> its commands, in play order, from `yqr dump --jsonl`."""
    rc, dump, _ = yqr.run("dump", "--jsonl", replay)
    groups = {}
    for line in dump.splitlines():
        row = json.loads(line)
        groups.setdefault((row["bank"], row["group"]), []).append(row)
    return rc, groups


def draws_something(commands):
    for row in commands:
        call = row.get("call") or {}
        if row["type"] in (13, 14):
            return True
        if row["type"] in (11, 12) and any("p1" in item for item in call.get("args", {}).get("items", [])):
            return True
    return False


def drawn_share(png):
    width, height, rows = decode_png(png)
    drawn = sum(1 for row in rows for pixel in row if pixel[:3] != BACKGROUND)
    return drawn / float(width * height)


def open_page(c, browser, page, label):
    browser.open("file://" + page)
    ready = browser.wait_for("window.yqrView && window.yqrView.ready", 90)
    status = browser.evaluate("document.getElementById('status').textContent") if ready else "?"
    return c.check(ready and status == "", "%s: the page did not get ready (%r)" % (label, status))


def view(browser, expression):
    return browser.evaluate("(() => { const v = window.yqrView; return %s; })()" % expression)


def check_camera_and_world(c, b, label):
    """The camera view keeps the camera at one place of the picture as it moves; the world view
    keeps the world in place and moves the camera across it."""
    count = view(b, "v.groups")
    cameras = [tuple(view(b, "v.camera(%d)" % g) or ()) for g in range(count)]
    pair = next(((g, h) for g in range(count) for h in range(g + 1, count)
                 if cameras[g] and cameras[h] and abs(cameras[g][0] - cameras[h][0]) > 40), None)
    if not c.check(pair is not None, "%s: no two groups with cameras apart" % label):
        return
    places = {}
    for mode in ("camera", "world"):
        if view(b, "v.mode") != mode:
            b.key("c", "KeyC", "c")
        c.check(view(b, "v.mode") == mode, "%s: key C did not switch to the %s view" % (label, mode))
        for g in pair:
            b.key("Home")
            for _ in range(g):
                b.key("ArrowRight")
            c.check(view(b, "v.current") == g, "%s: arrows did not reach group %d" % (label, g))
            cam = cameras[g]
            places[mode, g] = (view(b, "v.toScreen(%d, %d)" % cam), view(b, "v.toScreen(0, 0)"),
                               view(b, "v.scale()"), b.screenshot(PICTURE))
    g, h = pair
    near = lambda p, q: abs(p[0] - q[0]) < 0.01 and abs(p[1] - q[1]) < 0.01
    c.check(near(places["camera", g][0], places["camera", h][0]),
            "%s: the camera view moved the camera: %s then %s" % (label, places["camera", g][0],
                                                                 places["camera", h][0]))
    c.check(not near(places["camera", g][1], places["camera", h][1]),
            "%s: the camera view did not move the world with the camera" % label)
    c.check(near(places["world", g][1], places["world", h][1]),
            "%s: the world view moved the world: %s then %s" % (label, places["world", g][1],
                                                               places["world", h][1]))
    moved = places["world", h][0][0] - places["world", g][0][0]
    expected = (cameras[h][0] - cameras[g][0]) * places["world", g][2]
    c.check(abs(moved - expected) < 0.5,
            "%s: in the world view the camera moved %.1f px, not %.1f" % (label, moved, expected))
    c.check(places["camera", g][3] != places["world", g][3],
            "%s: camera view and world view draw the same picture" % label)
    if view(b, "v.mode") != "camera":
        b.key("c", "KeyC", "c")


def check_zoom(c, b, label):
    before = view(b, "v.scale()")
    anchor = (300.0, 200.0)
    world = view(b, "(() => { const s = v.toScreen(0, 0), s1 = v.toScreen(1, 1), k = s1[0] - s[0];"
                    " return [(%f - s[0]) / k, (%f - s[1]) / k]; })()" % anchor)
    x, y = view(b, "v.clientPoint('scene', %f, %f)" % anchor)
    b.mouse("mouseMoved", x, y)
    b.wheel(x, y, -400)
    after = view(b, "v.scale()")
    c.check(after > before * 1.5, "%s: the wheel did not zoom in: %.4f then %.4f" % (label, before, after))
    kept = view(b, "v.toScreen(%f, %f)" % tuple(world))
    c.check(abs(kept[0] - anchor[0]) < 1 and abs(kept[1] - anchor[1]) < 1,
            "%s: the point under the pointer moved from %s to %s" % (label, anchor, kept))
    b.key("-", "Minus", "-")
    c.check(view(b, "v.scale()") < after * 0.9, "%s: key - did not zoom out" % label)
    b.key("0", "Digit0", "0")
    c.check(abs(view(b, "v.scale()") - before) < 1e-9, "%s: key 0 did not reset the zoom" % label)


def check_picking(c, b, label):
    picks = [p for p in view(b, "v.picks()") if p["name"] and 5 < p["x"] < 815 and 40 < p["y"] < 515]
    if not c.check(picks, "%s: no item to click on" % label):
        return
    item = picks[len(picks) // 2]
    x, y = view(b, "v.clientPoint('scene', %f, %f)" % (item["x"], item["y"]))
    b.mouse("mouseMoved", x, y)
    tip = b.evaluate("document.getElementById('tip').hidden ? null : document.getElementById('tip').textContent")
    c.check(tip is not None and item["name"] in tip, "%s: hovering %s shows %r" % (label, item["name"], tip))
    b.click(x, y)
    details = b.evaluate("document.getElementById('details').textContent")
    c.check(item["call"] in details and 'name="%s"' % item["name"] in details,
            "%s: a click on %s (%s) shows %r" % (label, item["name"], item["call"], details))


def check_markers(c, b, label, kinds):
    markers = view(b, "v.markers()")
    for kind in kinds:
        of_kind = [m for m in markers if m["kind"] == kind]
        if not c.check(of_kind, "%s: no %s marker on the timeline" % (label, kind)):
            continue
        marker = of_kind[len(of_kind) // 2]
        b.key("End" if marker["group"] < view(b, "v.groups") // 2 else "Home")
        x, y = view(b, "v.clientPoint('timeline', %f, %f)" % (marker["x"], marker["y"]))
        b.click(x, y)
        c.check(view(b, "v.current") == marker["group"],
                "%s: a click on a %s marker at group %d shows group %d" % (label, kind, marker["group"],
                                                                          view(b, "v.current")))
    return markers


def check_playing(c, b, label):
    b.key("Home")
    first = b.screenshot(PICTURE)
    b.key(" ", "Space", " ")
    moved = b.wait_for("window.yqrView.current >= 8", 30)
    b.key(" ", "Space", " ")
    c.check(moved, "%s: playing did not move on" % label)
    shown = view(b, "v.shown")
    start = len(shown) - 1 - shown[::-1].index(0)
    played = shown[start:]
    c.check(all(q == p + 1 for p, q in zip(played, played[1:])) and len(played) >= 8,
            "%s: groups shown while playing: %s" % (label, played[:20]))
    later = b.screenshot(PICTURE)
    for picture in (first, later):
        share = drawn_share(picture)
        c.check(share > 0.01, "%s: a blank picture: %.4f of its pixels drawn" % (label, share))
    c.check(first != later, "%s: the picture does not change while playing" % label)


def main():
    yqr_command, recorder_command, outdir = sys.argv[1:4]
    if not find_chromium():
        if "wine" in yqr_command:
            print("no chromium on this machine: skipped")
            return 77
        print("FAIL: chromium is missing (scripts/install-deps.sh installs it)")
        return 1
    c = Checker()
    yqr = Tool(yqr_command, c)
    recorder = Tool(recorder_command, c)
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        recordings = [("session.yqr", ["session"]), ("banks.yqr", ["banks"]),
                      ("comment.yqr", ["session", "<!--<script>", "1"]),
                      ("title.yqr", ["session", "</title><script>x", "2"])]
        for name, args in recordings:
            rc, _, err = recorder.run(os.path.join(work, name), *args)
            if not c.check(rc == 0, "recording %s: %s" % (name, err)):
                return c.finish()
        with HeadlessBrowser(os.path.join(work, "profile")) as b:
            for name, args in recordings:
                replay = os.path.join(work, name)
                rc, groups = groups_of(yqr, replay)
                keys = list(groups)
                page = os.path.abspath(os.path.join(outdir, name.replace(".yqr", ".html")))
                rc, _, err = yqr.run("view", replay, "-o", page, "--tick-rate", "10")
                if not c.check(rc == 0, "view %s: %d %s" % (name, rc, err)):
                    continue
                if not open_page(c, b, page, name):
                    continue
                banks = len({bank for bank, _ in keys})
                title = b.evaluate("document.getElementById('title').textContent")
                c.check(view(b, "v.groups") == len(keys), "%s: the page has %d groups, the file %d"
                        % (name, view(b, "v.groups"), len(keys)))
                c.check("%d banks, %d frame groups" % (banks, len(keys)) in title and "10 ticks/s" in title,
                        "%s: title %r" % (name, title))
                if len(args) > 1:
                    c.check(args[1] in title, "%s: the header text is not in the title %r" % (name, title))
                first = next(i for i, k in enumerate(keys) if draws_something(groups[k]))
                c.check(view(b, "v.current") == first,
                        "%s: opens on group %d, the first that draws is %d" % (name, view(b, "v.current"), first))
                # Times in seconds at the given tick rate, beside the tick.
                tick = keys[first][1] - keys[0][1]
                seconds = "%d:%04.1f" % (tick / 10 // 60, tick / 10 % 60)
                position = b.evaluate("document.getElementById('position').textContent")
                c.check(("tick %d" % keys[first][1]) in position and seconds in position,
                        "%s: position %r, expected tick %d at %s" % (name, position, keys[first][1], seconds))
                if name == "banks.yqr":
                    markers = check_markers(c, b, name, ["bank"])
                    swaps = sorted(m["group"] for m in markers if m["kind"] == "bank")
                    c.check([keys[g][0] for g in swaps] == list(range(2, banks + 1)),
                            "%s: bank swaps at %s" % (name, swaps))
                if name != "session.yqr":
                    continue
                width = b.evaluate("document.documentElement.scrollWidth")
                c.check(width <= 1280, "%s: the page is %d px wide" % (name, width))
                listed = b.evaluate("document.getElementById('keys').textContent")
                c.check(all(word in listed for word in ("Space", "zoom", "pan", "camera")),
                        "%s: keys listed: %r" % (name, listed))
                check_camera_and_world(c, b, name)
                check_zoom(c, b, name)
                check_picking(c, b, name)
                markers = check_markers(c, b, name, ["pause", "mode", "chat"])
                # The recording paused from tick 120 to 150: the marker sits on the first group after.
                pauses = [(keys[m["group"] - 1][1], keys[m["group"]][1]) for m in markers if m["kind"] == "pause"]
                c.check(len(pauses) == 1 and pauses[0][0] < 120 and pauses[0][1] >= 147,
                        "%s: pauses between ticks %s" % (name, pauses))
                check_playing(c, b, name)
                shot = os.path.join(outdir, "yqr-view.png")
                b.key("Home")
                for _ in range(len(keys) // 2):
                    b.key("ArrowRight")
                with open(shot, "wb") as out:
                    out.write(b.screenshot())
                print("screenshot kept at %s" % shot)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
