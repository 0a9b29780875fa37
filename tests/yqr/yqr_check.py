#!/usr/bin/env python3
"""Runs every verb of the yqr tool on replay files recorded through the module and on damaged
copies of them.

usage: yqr_check.py YQR RECORDER CORPUS_DIR [--quick]

YQR and RECORDER may be commands that run the programs under wine; --quick then runs fewer
damaged variants (each wine start costs about a second).
"""
import json
import os
import random
import re
import struct
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

from yqr_testlib import Checker, Tool, bank_layout, i32, u16

VERBS = ["info", "verify", "dump", "calls", "diff", "stats", "cut", "view", "render", "unpack", "pack",
         "recover"]


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def main():
    yqr_command, recorder_command, corpus = sys.argv[1:4]
    quick = "--quick" in sys.argv
    c = Checker()
    yqr = Tool(yqr_command, c)
    recorder = Tool(recorder_command, c)
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        def write(name, data):
            with open(path(name), "wb") as f:
                f.write(data)
            return path(name)

        for name, args in (("session.yqr", ["session"]),
                           ("session-b.yqr", ["session", "renamed", "9"]),
                           ("banks.yqr", ["banks"]),
                           ("second.yqr", ["second"])):
            rc, _, err = recorder.run(path(name), *args)
            if not c.check(rc == 0, "recording %s failed: %s" % (name, err)):
                return c.finish()
        session, session_b, banks = path("session.yqr"), path("session-b.yqr"), path("banks.yqr")

        # ---- usage, help, version ---------------------------------------------------------
        rc, out, _ = yqr.run("--help")
        c.check(rc == 0 and "Usage" in out and all(verb in out for verb in VERBS),
                "--help: %d\n%s" % (rc, out))
        c.check("Exit status" in out, "--help documents no exit status")
        for verb in VERBS:
            rc, out, _ = yqr.run(verb, "--help")
            c.check(rc == 0 and verb in out and "Usage" in out, "%s --help: %d\n%s" % (verb, rc, out))
        rc, out, _ = yqr.run("--version")
        c.check(rc == 0 and re.match(r"yqr \d+\.\d+", out), "--version: %d %r" % (rc, out))
        for args in ([], ["frobnicate"], ["info"], ["diff", session], ["render", session, "-o",
                     path("x.svg")], ["dump", session, "--bogus"]):
            rc, _, err = yqr.run(*args)
            c.check(rc == 2 and err.startswith("yqr: "), "usage %s: exit %d, %r" % (args, rc, err))

        # ---- errors, one line with the reason -----------------------------------------------
        rc, _, err = yqr.run("info", "nosuch.yqr")
        c.check(rc == 3 and err.strip() == "yqr: cannot open nosuch.yqr: No such file or directory",
                "missing file: %d %r" % (rc, err))
        rng = random.Random(13)
        noise = write("noise.bin", bytes([0x41]) + bytes(rng.randrange(256) for _ in range(4000)))
        for verb in ("info", "verify", "dump", "stats", "calls"):
            rc, _, err = yqr.run(verb, noise)
            c.check(rc == 1 and "not a replay file" in err and "damaged" not in err
                    and err.count("\n") == 1, "%s of random bytes: %d %r" % (verb, rc, err))
        empty = write("empty.yqr", b"")
        rc, _, err = yqr.run("verify", empty)
        c.check(rc == 1 and "empty" in err, "empty file: %d %r" % (rc, err))
        # A zlib stream as the module writes one, of something that is no replay.
        deflater = zlib.compressobj()
        foreign = write("foreign.yqr", deflater.compress(b"hello " * 400) + deflater.flush(zlib.Z_SYNC_FLUSH))
        rc, _, err = yqr.run("info", foreign)
        c.check(rc == 1 and "unpack to 2400 bytes that hold no replay header" in err,
                "foreign zlib: %d %r" % (rc, err))
        rc, _, err = yqr.run("unpack", foreign, "-o", path("foreign.out"))
        c.check(rc == 1 and open(path("foreign.out"), "rb").read() == b"hello " * 400,
                "unpack of foreign zlib data: %d %r" % (rc, err))
        # A finished zlib stream (what any zlib tool writes) of a sound replay plays like the
        # module's own packed file; bytes after the end of the stream are damage.
        unpacked_session = zlib.decompressobj().decompress(open(session, "rb").read())
        finished = write("finished.yqr", zlib.compress(unpacked_session, 9))
        rc, out, err = yqr.run("calls", finished)
        rc_own, out_own, _ = yqr.run("calls", session)
        c.check(rc == 0 and rc_own == 0 and out.replace(finished, session) == out_own,
                "calls of a finished zlib stream: %d %r" % (rc, err))
        trailed = write("trailed.yqr", zlib.compress(unpacked_session) + b"\x01\x02")
        rc, _, err = yqr.run("info", trailed)
        c.check(rc == 1 and "after the end of a finished zlib stream" in err
                and err.count("\n") == 1, "bytes after a finished zlib stream: %d %r" % (rc, err))

        # ---- unpack and pack ----------------------------------------------------------------
        unpacked = path("session.rep")
        rc, _, err = yqr.run("unpack", session, "-o", unpacked)
        c.check(rc == 0, "unpack: %d %s" % (rc, err))
        data = open(unpacked, "rb").read()
        c.check(data == zlib.decompressobj().decompress(open(session, "rb").read()),
                "unpack gave other bytes than zlib")
        rc, _, _ = yqr.run("unpack", session, path("positional.rep"))
        c.check(rc == 0 and open(path("positional.rep"), "rb").read() == data,
                "unpack with a positional output")
        repacked = path("again.yqr")
        rc, _, _ = yqr.run("pack", unpacked, "-o", repacked)
        inflater = zlib.decompressobj()
        c.check(rc == 0 and inflater.decompress(open(repacked, "rb").read()) == data,
                "pack does not inflate to the input")
        c.check(not inflater.eof, "pack finished the stream")
        rc, _, err = yqr.run("pack", session, "-o", path("x.yqr"))
        c.check(rc == 1 and "packed already" in err, "pack of a packed file: %d %r" % (rc, err))
        rc, _, err = yqr.run("unpack", session, "-o", os.path.join(work, "no", "dir", "x"))
        c.check(rc == 3 and "cannot create" in err, "unpack to a missing folder: %d %r" % (rc, err))

        # ---- the progress bar: on a terminal only -----------------------------------------
        rc, _, err = yqr.run("unpack", banks, "-o", path("banks.rep"))
        c.check(rc == 0 and err == "", "unpack with stderr in a pipe printed %r" % err)
        if "wine" not in yqr_command:
            terminal = progress_on_terminal(yqr_command, ["unpack", banks, "-o", path("banks.rep")])
            c.check("unpacking [" in terminal and "%" in terminal and "\r" in terminal,
                    "no progress bar on a terminal: %r" % terminal[:200])
            terminal = progress_on_terminal(yqr_command, ["--no-progress", "unpack", banks, "-o",
                                                          path("banks.rep")])
            c.check("unpacking" not in terminal, "--no-progress drew %r" % terminal[:200])
        # A recording of several MiB packs, on helper threads, into the module's own bytes:
        # every segment of the stream form lands where the module's packing puts it.
        rc, _, err = yqr.run("pack", path("banks.rep"), "-o", path("banks-again.yqr"))
        c.check(rc == 0 and open(path("banks-again.yqr"), "rb").read() == open(banks, "rb").read(),
                "pack of the unpacked four-bank recording differs from the module's: %d %r"
                % (rc, err))

        # ---- info ---------------------------------------------------------------------------
        rc, dump_out, _ = yqr.run("dump", "--jsonl", session)
        commands = jsonl(dump_out)
        c.check(rc == 0 and commands, "dump --jsonl: %d" % rc)
        groups = sorted({(line["bank"], line["group"]) for line in commands})
        rc, out, _ = yqr.run("info", session)
        c.check(rc == 0, "info exit %d" % rc)
        c.check("packed size:     %d bytes" % os.path.getsize(session) in out, "info: packed size\n" + out)
        c.check("unpacked size:   %d bytes (%.2f:1)" % (len(data), len(data) / os.path.getsize(session))
                in out, "info: unpacked size and ratio\n" + out)
        c.check('text:            "sample session"' in out and "value:           7" in out,
                "info: header text and value\n" + out)
        c.check("capture mark:    3: a mode command (type 20) was handled" in out,
                "info: capture mark in words\n" + out)
        c.check(re.search(r"duration:\s+243 ticks \(0\.\.242\), %d frame groups" % len(groups), out),
                "info: duration\n" + out)
        start, entries, layout_groups = bank_layout(data, 1)
        c.check("bank   1 at %10d: %5d commands, %5d frame groups" % (start, len(entries),
                                                                        len(layout_groups)) in out,
                "info: bank line\n" + out)
        rc, banks_info, _ = yqr.run("info", banks)
        c.check(rc == 0 and "banks:           4" in banks_info
                and len(re.findall(r"^bank +\d+ at", banks_info, re.M)) == 4
                and len(re.findall(r"^point table +\d+ at", banks_info, re.M)) == 2,
                "info of four banks\n" + banks_info)
        # A scratch file in the user's temporary folder, removed again; none without a folder.
        if "wine" not in yqr_command:
            scratch = path("scratch")
            os.mkdir(scratch)
            rc, _, _ = yqr.run("info", session, env={"TMPDIR": scratch})
            c.check(rc == 0 and os.listdir(scratch) == [], "info left %s" % os.listdir(scratch))
            rc, _, err = yqr.run("info", session, env={"TMPDIR": path("missing")})
            c.check(rc == 3 and "scratch" in err, "info without a temporary folder: %d %r" % (rc, err))
            rc, _, _ = yqr.run("calls", session, env={"TMPDIR": scratch})
            c.check(rc == 0 and os.listdir(scratch) == [], "calls left %s" % os.listdir(scratch))

        # ---- dump ---------------------------------------------------------------------------
        # Every command lies where dump says: its id and type are the entry's first bytes.
        for line in commands:
            at = line["offset"]
            c.check(u16(data, at) == line["id"] and data[at + 2] == line["type"]
                    and u16(data, at + 3) == line["size"], "dump: entry not at %d: %s" % (at, line))
        c.check(len(commands) == sum(len(ids) for _, _, ids in layout_groups),
                "dump lists %d commands, the groups %d ids" % (
                    len(commands), sum(len(ids) for _, _, ids in layout_groups)))
        first = commands[0]
        c.check(first["type_name"] == "camera" and first["call"]["name"] == "OnCommand17"
                and first["call"]["args"] == {"x": 400, "y": 300, "z": 1}, "dump: first command %s" % first)
        lists = [line for line in commands if line["type"] == 11 and line["call"]["args"]["kind"] == 3]
        items = lists[0]["call"]["args"]["items"]
        c.check(items[0]["name"] == "grunt" and len(items[0]["p1"]) == 3, "dump: draw items %s" % items[:1])
        c.check({line["type_name"] for line in commands} >= {
            "camera", "draw-list", "named-draw-list", "formatted-text", "text", "minimap", "mode",
            "resource", "sound", "chat", "interface", "signal"}, "dump: not every type")
        rc, text_dump, _ = yqr.run("dump", session)
        c.check(rc == 0 and text_dump.startswith("bank 1 group 0 (ticks 0..2, ")
                and 'name="grunt"' in text_dump and "OnCommand17 x=400 y=300 z=1" in text_dump,
                "dump text:\n" + text_dump[:600])

        # ---- calls: the module's playback, checked against the dump of each group ----------
        rc, calls_out, err = yqr.run("calls", "--jsonl", session)
        calls = jsonl(calls_out)
        c.check(rc == 0 and calls and calls[0]["phase"] == "lead-in", "calls: %d %s" % (rc, err))
        by_group = {}
        for line in commands:
            if "call" in line:
                by_group.setdefault((line["bank"], line["group"]), []).append(
                    (line["call"]["name"], line["call"]["args"]))
        frames = {}
        for line in calls:
            if line["phase"] == "frame":
                frames.setdefault(line["step"], (line["bank"], line["group"], []))[2].append(
                    (line["name"], line["args"]))
        c.check(len(frames) > 60, "calls: only %d frame steps" % len(frames))
        for step, (bank, group, made) in frames.items():
            c.check(made == by_group.get((bank, group)),
                    "calls: step %d (bank %d group %d) differs from the dump" % (step, bank, group))
        lead_in = [(line["name"], line["args"]) for line in calls if line["phase"] == "lead-in"]
        c.check(lead_in[:len(by_group[(1, 0)])] == by_group[(1, 0)],
                "calls: the lead-in does not start with group 0")
        rc, calls_text, _ = yqr.run("calls", session)
        c.check(re.match(r"lead-in \(bank 1: group 0 whole, then group 3 up to its first draw list "
                         r"or text\): %d calls" % len(lead_in),
                         calls_text)
                and "-> false (the playback ends)" in calls_text, "calls text:\n" + calls_text[-400:])
        rc, bank_calls, _ = yqr.run("calls", "--jsonl", banks)
        seen_banks = {line.get("bank") for line in jsonl(bank_calls) if line["phase"] == "frame"}
        c.check(rc == 0 and seen_banks == {1, 2, 3, 4}, "calls of four banks: %s" % seen_banks)

        # ---- dump and stats of a range and of some types -----------------------------------
        timeline = sorted(by_group.keys())
        for first, last, types in ((0, 2, []), (10, 20, ["17"]), (30, 40, ["11", "21"])):
            keys = set(timeline[first:last + 1])
            want = [line for line in commands if (line["bank"], line["group"]) in keys and
                    (not types or str(line.get("type")) in types)]
            args = ["--from-group", str(first), "--to-group", str(last)]
            for t in types:
                args += ["--type", t]
            rc, out, err = yqr.run("dump", "--jsonl", *(args + [session]))
            c.check(rc == 0 and jsonl(out) == want and want,
                    "dump %s: %d %s, %d lines for %d" % (args, rc, err, len(jsonl(out)), len(want)))
            rc, out, err = yqr.run("stats", "--jsonl", *(args + [session]))
            totals = [line for line in jsonl(out) if line["kind"] == "total"]
            uses = {}
            for line in want:
                if "type" in line:
                    uses[line["type"]] = uses.get(line["type"], 0) + 1
            got = {t["type"]: t["uses"] for t in totals[0]["types"]} if totals else None
            c.check(rc == 0 and totals and totals[0]["frame_groups"] == last - first + 1 and
                    got == uses, "stats %s: %d %s %s, uses %s" % (args, rc, err, got, uses))
        rc, out, err = yqr.run("dump", "--from-tick", "100000", session)
        c.check(rc != 0 and "yqr:" in err, "dump past the last tick: %d %s" % (rc, err))

        # ---- calls of a range: a seek to its first group, then each group as from the start -
        timeline = sorted(by_group.keys())
        for first, last in ((0, 3), (10, 14), (len(timeline) - 2, len(timeline) - 1)):
            rc, out, err = yqr.run("calls", "--jsonl", "--from-group", str(first), "--to-group",
                                   str(last), session)
            ranged = {}
            for line in jsonl(out):
                ranged.setdefault(line["step"], (line["phase"], line["group_index"], []))[2].append(
                    (line["name"], line["args"]))
            c.check(rc == 0 and sorted(ranged) == list(range(last - first + 1)),
                    "calls %d..%d: %d %s steps %s" % (first, last, rc, err, sorted(ranged)))
            for step, (phase, index, made) in ranged.items():
                want = by_group[timeline[index]]
                # The seek's step is the catch-up, then the target group as from the start.
                c.check(index == first + step and phase == ("seek" if step == 0 else "frame") and
                        (made[-len(want):] if step == 0 else made) == want,
                        "calls %d..%d: step %d (group %d) differs" % (first, last, step, index))
            catch_up = ranged[0][2][:len(ranged[0][2]) - len(by_group[timeline[first]])]
            earlier = [call for key in timeline[:first] for call in by_group[key]]
            cameras = [call for call in earlier if call[0] == "OnCommand17"]
            c.check(catch_up[:1] == cameras[-1:], "calls %d..: the catch-up starts with %s, not %s"
                    % (first, catch_up[:1], cameras[-1:]))
        rc, out, _ = yqr.run("calls", "--jsonl", "--from-tick", "30", "--to-tick", "41", "--type",
                             "17", session)
        kept = jsonl(out)
        c.check(rc == 0 and kept and {line["name"] for line in kept} == {"OnCommand17"} and
                {line["group"] for line in kept} == {30, 33, 36, 39},
                "calls --from-tick 30 --to-tick 41 --type 17: %d %s" % (rc, out[:300]))
        for bad in (["--from-group", "100000"], ["--from-group", "5", "--to-group", "4"],
                    ["--from-group", "1", "--from-tick", "3"]):
            rc, out, err = yqr.run("calls", *(bad + [session]))
            c.check(rc != 0 and "yqr:" in err, "calls %s: %d %s" % (bad, rc, err))

        # ---- diff ---------------------------------------------------------------------------
        rc, out, _ = yqr.run("diff", "--from-group", "12", "--to-group", "20", session, session_b)
        c.check(rc == 0 and "play the same from group 12: 9 steps" in out,
                "diff of a range: %d\n%s" % (rc, out))
        rc, out, _ = yqr.run("diff", "--from-group", "60", banks, banks)
        c.check(rc == 0 and "play the same from group 60" in out, "diff of a range of four banks: %d\n%s" % (rc, out))
        rc, out, _ = yqr.run("diff", session, session_b)
        c.check(rc == 0 and "play the same" in out and open(session, "rb").read() !=
                open(session_b, "rb").read(), "diff of a renamed recording: %d\n%s" % (rc, out))
        rc, out, _ = yqr.run("diff", session, unpacked)
        c.check(rc == 0 and "play the same" in out, "diff packed/unpacked: %d\n%s" % (rc, out))
        # A planted difference: the camera x of a group in the middle.
        target = [line for line in commands if line["group"] == 90 and line["type"] == 17][0]
        planted = bytearray(data)
        x_at = target["offset"] + 5 + 2
        old_x = i32(planted, x_at)
        struct.pack_into("<i", planted, x_at, old_x + 1000)
        changed = write("changed.rep", bytes(planted))
        rc, out, _ = yqr.run("diff", session, changed)
        step = [s for s, (b, g, _) in frames.items() if (b, g) == (1, 90)][0]
        c.check(rc == 1 and "PlayFrame %d (bank 1 group 90)" % step in out
                and "x=%d" % old_x in out and "x=%d" % (old_x + 1000) in out
                and re.search(r"1 of \d+ steps differ", out), "diff of a planted change: %d\n%s" % (rc, out))
        rc, out, _ = yqr.run("diff", session, banks)
        c.check(rc == 1 and "steps differ" in out, "diff of two recordings: %d" % rc)
        rc, _, err = yqr.run("diff", session, "nosuch.yqr")
        c.check(rc == 3 and "nosuch.yqr" in err, "diff with a missing file: %d" % rc)

        # ---- stats --------------------------------------------------------------------------
        rc, out, _ = yqr.run("stats", "--jsonl", banks)
        lines = jsonl(out)
        bank_lines = [line for line in lines if line["kind"] == "bank"]
        total = [line for line in lines if line["kind"] == "total"][0]
        c.check(rc == 0 and len(bank_lines) == 4, "stats: %d bank lines" % len(bank_lines))
        for line in bank_lines:
            _, entries, layout_groups = bank_layout(open_unpacked(yqr, banks, path("banks.rep")), line["bank"])
            c.check(sum(t["commands"] for t in line["types"]) == len(entries)
                    and sum(t["uses"] for t in line["types"]) == sum(len(g[2]) for g in layout_groups),
                    "stats: bank %d counts" % line["bank"])
        sound = [t for t in total["types"] if t["type"] == 22][0]
        c.check(sound["commands"] == 7000 * 30 and sound["uses"] == 7000 * 30,
                "stats: the sounds %s" % sound)
        camera = [t for t in total["types"] if t["type"] == 17][0]
        c.check(camera["bytes"] == 14 * camera["commands"], "stats: camera bytes %s" % camera)
        c.check(total["largest"][0]["size"] >= total["largest"][-1]["size"], "stats: largest order")
        rc, out, _ = yqr.run("stats", session)
        c.check(rc == 0 and "21 minimap" in out and "largest blocks" in out and "repeat" in out,
                "stats text:\n" + out)

        # ---- view and render ----------------------------------------------------------------
        page = path("view.html")
        rc, _, _ = yqr.run("view", session, "-o", page)
        html = open(page, encoding="utf-8").read() if rc == 0 else ""
        c.check(rc == 0 and "default-src 'none'" in html and "<script src" not in html
                and "<link" not in html and "http://" not in html.replace("http://www.w3.org", "")
                and "https://" not in html, "view: not self-contained")
        svg = path("frame.svg")
        rc, _, _ = yqr.run("render", session, "--group", "90", "-o", svg)
        try:
            root = ElementTree.parse(svg).getroot()
            texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
            c.check(rc == 0 and "group 90" in texts and "grunt" in texts and "camera" in texts,
                    "render: texts %s" % texts[:300])
            images = [i for i in root.iter("{http://www.w3.org/2000/svg}image")]
            c.check(images and images[0].get("href").startswith("data:image/png;base64,"),
                    "render: no minimap picture")
        except (ElementTree.ParseError, OSError) as e:
            c.check(False, "render: %s" % e)
        rc, _, err = yqr.run("render", session, "--group", "91", "-o", svg)
        c.check(rc == 1 and "no frame group 91" in err, "render of a missing group: %d %r" % (rc, err))
        sheet = path("sheet.svg")
        rc, _, _ = yqr.run("render", session, "--sheet", "--frames", "6", "--columns", "3", "-o", sheet)
        try:
            root = ElementTree.parse(sheet).getroot()
            cells = [e for e in root if e.tag == "{http://www.w3.org/2000/svg}svg"]
            c.check(rc == 0 and len(cells) == 6, "render --sheet: %d cells" % len(cells))
        except (ElementTree.ParseError, OSError) as e:
            c.check(False, "render --sheet: %s" % e)

        # ---- verify: sound files, and planted faults named at their offsets ---------------
        second = path("second.yqr")
        for name in (session, banks, unpacked, repacked, second):
            rc, out, _ = yqr.run("verify", name)
            c.check(rc == 0 and ": sound:" in out, "verify of %s: %d\n%s" % (name, rc, out))
        # A second recording of one module life holds its kept background, and nothing of the
        # first recording's texts.
        texts = {}
        for name, source in (("first", second + ".first"), ("second", second)):
            rc, _, err = yqr.run("unpack", source, "-o", path(name + ".rep"))
            c.check(rc == 0, "unpack of the %s recording: %d %s" % (name, rc, err))
            unpacked_bytes = open(path(name + ".rep"), "rb").read() if rc == 0 else b""
            texts[name] = [t for t in (b"castle wall", b"secret chat line", b"enemy scout")
                           if t in unpacked_bytes]
        c.check(texts == {"first": [b"secret chat line", b"enemy scout"],
                          "second": [b"castle wall"]},
                "texts of the two recordings of one module life: %r" % texts)
        start, entries, layout_groups = bank_layout(data, 1)
        faults = []

        def plant(label, mutate, offset, words):
            damaged = bytearray(data)
            mutate(damaged)
            faults.append((label, write(label + ".rep", bytes(damaged)), offset, words))

        e0, e1 = entries[0], entries[1]
        plant("size-word", lambda d: struct.pack_into("<H", d, e0[0] + 5, e0[3] + 1), e0[0], "size word")
        plant("repeated-id", lambda d: struct.pack_into("<H", d, e1[0], e0[1]), e1[0], "given twice")
        plant("id-zero", lambda d: struct.pack_into("<H", d, e1[0], 0), e1[0], "id 0")
        g1 = layout_groups[1]
        plant("negative-group", lambda d: struct.pack_into("<i", d, g1[0], -3), g1[0], "negative frame group")
        plant("descending", lambda d: struct.pack_into("<i", d, g1[0], 0), g1[0], "ascending")
        plant("unresolved", lambda d: struct.pack_into("<H", d, g1[0] + 6, 60000), g1[0], "do not resolve")
        plant("bank-count", lambda d: d.__setitem__(41, 200), 41, "above the 127")
        plant("strings-outside", lambda d: struct.pack_into("<i", d, 302, len(data) + 50), len(data) + 50,
              "outside the file")
        plant("capture-mark", lambda d: d.__setitem__(823, 7), 823, "capture mark 7")
        plant("trailing", lambda d: d.extend(b"\0" * 9), len(data), "belong to no section")
        plant("count", lambda d: struct.pack_into("<i", d, start, 10 ** 6), start, "more than the rest")
        faults.append(("cut-short", write("cut.rep", data[:len(data) // 2]), None, "outside the file"))
        for label, name, offset, words in faults:
            rc, out, _ = yqr.run("verify", name)
            where = "at %d:" % offset if offset is not None else "at "
            c.check(rc == 1 and words in out and where in out,
                    "verify %s: %d, wanted %r %r\n%s" % (label, rc, where, words, out[:800]))
            for verb in ("info", "dump", "stats"):
                rc, _, err = yqr.run(verb, name)
                c.check(rc in (0, 1) and (rc == 0 or err.count("\n") == 1),
                        "%s %s: %d %r" % (verb, label, rc, err))
        packed_cut = write("packed-cut.yqr", open(session, "rb").read()[:5000])
        rc, out, _ = yqr.run("verify", packed_cut)
        c.check(rc == 1 and re.search(r"^at \d+: ", out, re.M), "verify of a cut packed file\n" + out)
        packed_bad = bytearray(open(session, "rb").read())
        for k in range(300, 340):
            packed_bad[k] ^= 0x5A
        rc, out, err = yqr.run("verify", write("packed-bad.yqr", bytes(packed_bad)))
        c.check(rc == 1 and re.search(r"packed data damaged at byte \d+ of %d" % len(packed_bad), out + err),
                "verify of damaged packed data: %d\n%s%s" % (rc, out, err))

        # ---- verify: an unresolved text id, in the text field of every type that has one ----
        # Offset of the u16 text id inside each type's block (the block follows the entry's id,
        # type and size).
        text_fields = {1: 12, 12: 4, 13: 31, 14: 25, 22: 2, 23: 2, 24: 2}
        for kind, field in sorted(text_fields.items()):
            entry = [e for e in entries if e[2] == kind]
            if not c.check(entry, "the sample session has no command of type %d" % kind):
                continue
            at = entry[0][0]
            damaged = bytearray(data)
            struct.pack_into("<H", damaged, at + 5 + field, 60000)
            rc, out, _ = yqr.run("verify", write("text-%d.rep" % kind, bytes(damaged)))
            c.check(rc == 1 and re.search(r"^at %d: .*string id 60000 does not resolve" % at, out, re.M),
                    "verify of an unresolved text in type %d: %d\n%s" % (kind, rc, out[:800]))

        # ---- diff: one field of one draw item -----------------------------------------------
        # The first kind-3 list of type 11: records of 11 bytes after the 5-byte head, each
        # u16 point-1 id, u16 point-2 id, u16 named-reference id, u8 item byte, i32 kind-3 value.
        kind3 = [e for e in entries if e[2] == 11 and data[e[0] + 5 + 3] == 3]
        record = kind3[0][0] + 5 + 5
        p1, p2, ref = u16(data, record), u16(data, record + 2), u16(data, record + 4)
        other_refs = [u16(data, e[0] + 10 + 11 * k + 4) for e in kind3 for k in range(data[e[0] + 7])]
        other_ref = [r for r in other_refs if r != ref][0]
        c.check(p1 != p2, "the first kind-3 item has one point twice")
        item_changes = [
            ("point 1", lambda d: struct.pack_into("<H", d, record, p2)),
            ("point 2", lambda d: struct.pack_into("<H", d, record + 2, p1)),
            ("named reference", lambda d: struct.pack_into("<H", d, record + 4, other_ref)),
            ("item byte", lambda d: d.__setitem__(record + 6, d[record + 6] ^ 1)),
            ("kind-3 value", lambda d: struct.pack_into("<i", d, record + 7, i32(d, record + 7) + 1)),
        ]
        for label, change in item_changes:
            changed_item = bytearray(data)
            change(changed_item)
            rc, out, _ = yqr.run("diff", session, write("item.rep", bytes(changed_item)))
            c.check(rc == 1 and re.search(r"^\d+ of \d+ steps differ", out, re.M),
                    "diff of a changed %s: %d\n%s" % (label, rc, out[:800]))

        # ---- texts that are not plain: markup in the page, bytes that are no UTF-8 in JSONL ---
        markup = "</title><script>alert(1)//"
        marked = path("markup.yqr")
        rc, _, err = recorder.run(marked, "session", markup, "9")
        c.check(rc == 0, "recording with markup in the text: %s" % err)
        strings_at = i32(data, 302)
        label_at = data.index(b"Score: 1200", strings_at)
        label = bytearray(open_unpacked(yqr, marked, path("markup.rep")))
        label[label_at:label_at + 11] = b"</script>xx"
        page = path("markup.html")
        rc, _, _ = yqr.run("view", write("markup-label.rep", bytes(label)), "-o", page)
        html = open(page, encoding="utf-8").read() if rc == 0 else ""
        title = re.search(r"<title>(.*?)</title>", html, re.S)
        c.check(rc == 0 and script_elements(html) == script_elements(open(path("view.html"), encoding="utf-8").read())
                and markup not in html and "</script>xx" not in html
                and title and "&lt;/title&gt;&lt;script&gt;" in title.group(1),
                "view of texts with markup: %d\n%s" % (rc, title.group(0) if title else html[:400]))
        not_utf8 = bytearray(data)
        grunt_at = data.index(b"grunt", strings_at)
        not_utf8[grunt_at + 2] = 0xFF
        name = write("not-utf8.rep", bytes(not_utf8))
        for args in (["dump", "--jsonl", name], ["calls", "--jsonl", name], ["stats", "--jsonl", name]):
            rc, out_bytes, err = yqr.run_raw(*args)
            try:
                lines = [json.loads(line) for line in out_bytes.decode("utf-8").splitlines()]
                ok = rc == 0 and lines
            except ValueError as e:
                ok, err = False, "%s\n%s" % (e, err)
            if args[0] != "stats":
                ok = ok and "gr\ufffdnt" in out_bytes.decode("utf-8", "replace")
            c.check(ok, "%s of a name that is no UTF-8: %d %s" % (" ".join(args[:2]), rc, err[-300:]))

        # ---- hostile files: every verb answers, nothing crashes ---------------------------
        variants = [data[:n] for n in (0, 3, 4, 817, 818, 1103, 1104, 1200, len(data) - 1)]
        for _ in range(12 if quick else 50):
            mutated = bytearray(data)
            for _ in range(rng.randint(1, 10)):
                mutated[rng.randrange(len(mutated))] = rng.randrange(256)
            variants.append(bytes(mutated))
        for seed_bytes in variants[:6 if quick else 20]:
            variants.append(zlib.compress(seed_bytes)[:-rng.randint(0, 6)])
        for name in sorted(os.listdir(os.path.join(corpus, "unpack"))):
            variants.append(open(os.path.join(corpus, "unpack", name), "rb").read())
        for index, variant in enumerate(variants):
            name = write("hostile.rep", variant)
            verbs = [["verify", name], ["info", name], ["dump", "--jsonl", name], ["stats", name],
                     ["render", name, "--sheet", "-o", path("h.svg")], ["view", name, "-o", path("h.html")]]
            if index % 4 == 0:
                verbs.append(["calls", name])
            for args in verbs:
                rc, _, err = yqr.run(*args)
                c.check(rc in (0, 1), "%s of hostile file %d: exit %d %r" % (args[0], index, rc, err[-300:]))
    return c.finish()


def script_elements(html):
    """How many script elements a browser's tokenizer finds in the page."""
    from html.parser import HTMLParser

    class Counter(HTMLParser):
        scripts = 0

        def handle_starttag(self, tag, attrs):
            if tag == "script":
                self.scripts += 1

    counter = Counter()
    counter.feed(html)
    return counter.scripts


def progress_on_terminal(command, args):
    """What the tool writes to stderr when stderr is a terminal (a pseudo-terminal here)."""
    import pty
    import subprocess
    master, slave = pty.openpty()
    done = subprocess.run([command, *args], stdout=subprocess.DEVNULL, stderr=slave, timeout=300)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    return b"".join(chunks).decode("utf-8", "replace") if done.returncode == 0 else ""


_unpacked_cache = {}


def open_unpacked(yqr, packed, target):
    if packed not in _unpacked_cache:
        yqr.run("unpack", packed, "-o", target)
        _unpacked_cache[packed] = open(target, "rb").read()
    return _unpacked_cache[packed]


if __name__ == "__main__":
    sys.exit(main())
