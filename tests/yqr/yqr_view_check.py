#!/usr/bin/env python3
"""Loads the page that `yqr view` writes in a real headless Chromium (Debian's `chromium`) and
checks that it draws non-blank frames, moves through the frame groups when played and shows the
right number of groups. The browser runs with a fresh empty profile and without network
services; the page itself forbids every request.

usage: yqr_view_check.py YQR RECORDER OUTDIR

OUTDIR keeps the page and a screenshot (yqr-view.png) as test artefacts. Exit 77 (skipped) only
when no chromium exists on this machine and the build is one for Windows.
"""
import base64
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from yqr_testlib import Checker, Tool, decode_png

BACKGROUND = (0x11, 0x15, 0x1C)
# The page around the canvas: its body and its panels.
PAGE_COLOURS = {BACKGROUND, (0x0B, 0x0E, 0x13), (0x16, 0x1B, 0x22)}


def chromium(page_url, user_data, *extra):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    args = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + user_data, *extra, page_url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    done = subprocess.run(args, capture_output=True, timeout=240)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def drawn_share(png, background=(BACKGROUND,)):
    """The share of pixels that differ from the background colours."""
    width, height, rows = decode_png(png)
    drawn = sum(1 for row in rows for pixel in row if pixel[:3] not in background)
    return drawn / float(width * height), rows


def probe(c, page, work, label, expected_groups, expected_banks):
    rc, dom, err = chromium("file://" + page + "#probe", os.path.join(work, label + "-profile"),
                            "--virtual-time-budget=60000", "--dump-dom")
    found = re.search(r'<pre id="probe"[^>]*>(.*?)</pre>', dom, re.S)
    if not c.check(rc == 0 and found, "%s: no probe in the page (exit %d)\n%s" % (label, rc, err[-2000:])):
        return None
    result = json.loads(html.unescape(found.group(1)))
    c.check(result["groups"] == expected_groups,
            "%s: the page has %d groups, the file %d" % (label, result["groups"], expected_groups))
    c.check(result["position"].endswith("/ %d" % expected_groups),
            "%s: the page shows %r" % (label, result["position"]))
    title = re.search(r'<div id="title">(.*?)</div>', dom, re.S)
    c.check(title and "%d banks, %d frame groups" % (expected_banks, expected_groups) in title.group(1),
            "%s: title %r" % (label, title.group(1) if title else None))
    shown = result["shown"]
    # Played: one group after the other from the first to the last.
    c.check(shown[:2] == [0, 1] and shown[-1] == expected_groups - 1
            and all(b == a + 1 for a, b in zip(shown, shown[1:])),
            "%s: groups shown while playing: %s" % (label, shown[:20]))
    return result


def main():
    yqr_command, recorder_command, outdir = sys.argv[1:4]
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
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
        for name, kind in (("session.yqr", "session"), ("banks.yqr", "banks")):
            rc, _, err = recorder.run(os.path.join(work, name), kind)
            if not c.check(rc == 0, "recording %s: %s" % (name, err)):
                return c.finish()
        for name, banks in (("session.yqr", 1), ("banks.yqr", 4)):
            replay = os.path.join(work, name)
            rc, dump, _ = yqr.run("dump", "--jsonl", replay)
            groups = len({(json.loads(line)["bank"], json.loads(line)["group"])
                          for line in dump.splitlines()})
            page = os.path.abspath(os.path.join(outdir, name.replace(".yqr", ".html")))
            rc, _, err = yqr.run("view", replay, "-o", page)
            if not c.check(rc == 0, "view %s: %d %s" % (name, rc, err)):
                continue
            result = probe(c, page, work, name, groups, banks)
            if result is None or name != "session.yqr":
                continue
            # The frames the canvas drew: not blank, and not all the same.
            pictures = [base64.b64decode(f["png"].split(",", 1)[1]) for f in result["frames"]]
            c.check(len(pictures) >= 2, "only %d frames captured" % len(pictures))
            shares = []
            for picture in pictures:
                share, _ = drawn_share(picture)
                shares.append(share)
                c.check(share > 0.01, "a blank frame: %.4f of its pixels drawn" % share)
            c.check(len(set(pictures)) == len(pictures), "the frames do not change while playing")

            # The screenshot of the whole page at a group in the middle: the artefact.
            shot = os.path.join(outdir, "yqr-view.png")
            if os.path.exists(shot):
                os.remove(shot)
            rc, _, err = chromium("file://" + page + "#group=%d" % (groups // 2),
                                  os.path.join(work, "shot-profile"), "--window-size=1500,800",
                                  "--virtual-time-budget=5000", "--screenshot=" + shot)
            if c.check(rc == 0 and os.path.exists(shot), "no screenshot: %s" % err[-2000:]):
                share, rows = drawn_share(open(shot, "rb").read(), PAGE_COLOURS)
                colours = {pixel for row in rows[::4] for pixel in row[::4]}
                c.check(share > 0.02 and len(colours) > 20,
                        "the screenshot looks blank: %.3f drawn, %d colours" % (share, len(colours)))
                print("screenshot kept at %s" % shot)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
