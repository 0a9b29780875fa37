"""yqr cut on replays recorded through the module: each cut verifies, plays through the module as
the range it came from after a seek (yqr diff), carries only the tables its commands use, and
every hostile input ends in a defined exit status with nothing left behind.

YQR and RECORDER may be commands that run the programs under wine; the case that needs a POSIX
symbolic link is then left out (a Windows program sees what the link points at)."""
import json
import os
import sys
import tempfile

from yqr_testlib import Checker, Tool, i32, u16


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def string_section(unpacked):
    """The texts of an unpacked file's string section, read straight from the bytes."""
    at = i32(unpacked, 302)
    count = i32(unpacked, at)
    at += 4
    texts = []
    for _ in range(count):
        length = u16(unpacked, at + 2)
        texts.append(unpacked[at + 4:at + 4 + length])
        at += 4 + length
    return texts


def calls_of(dump_lines):
    """(bank, group) -> the host calls the dump says its commands make, in order."""
    groups = {}
    for line in dump_lines:
        groups.setdefault((line["bank"], line["group"]), [])
        if "call" in line:
            groups[(line["bank"], line["group"])].append((line["call"]["name"],
                                                          line["call"]["args"]))
    return [groups[key] for key in sorted(groups, key=lambda k: (k[0], k[1]))]


def main():
    yqr_command, recorder_command = sys.argv[1:3]
    c = Checker()
    yqr = Tool(yqr_command, c)
    recorder = Tool(recorder_command, c)
    posix = "wine" not in yqr_command and os.name == "posix"
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        for name, kind in (("session.yqr", "session"), ("banks.yqr", "banks")):
            rc, _, err = recorder.run(path(name), kind)
            if not c.check(rc == 0, "recording %s failed: %s" % (name, err)):
                return c.finish()
        session, banks = path("session.yqr"), path("banks.yqr")

        def timeline(replay):
            rc, out, _ = yqr.run("dump", "--jsonl", replay)
            return calls_of(jsonl(out)), jsonl(out)

        source_groups = {session: timeline(session), banks: timeline(banks)}
        session_types = {line["type"] for line in source_groups[session][1] if "type" in line}

        def leftovers():
            return [name for name in os.listdir(work) if ".cut" in name]

        # ---- cuts that play as their range --------------------------------------------------
        last_session = len(source_groups[session][0]) - 1
        last_banks = len(source_groups[banks][0]) - 1
        cases = [
            # (name, replay, first, last, what the case is for)
            ("middle", session, 10, 20),
            ("first group alone", session, 0, 0),
            ("from the first group", session, 0, 30),
            ("last group alone", session, last_session, last_session),
            ("every command type", session, 1, last_session),
            ("across a bank boundary", banks, 690, 710),
            ("a whole bank and the catch-up: more than a bank holds", banks, 698, 1396),
            ("to the last group of the last bank", banks, 2000, last_banks),
        ]
        for name, replay, first, last in cases:
            out = path("cut.yqr")
            rc, text, err = yqr.run("cut", replay, "-o", out, "--from-group", str(first),
                                    "--to-group", str(last))
            if not c.check(rc == 0 and os.path.exists(out), "cut %s: %d %s" % (name, rc, err)):
                continue
            rc, text, err = yqr.run("verify", out)
            c.check(rc == 0 and "sound" in text, "cut %s: not sound: %s%s" % (name, text, err))
            rc, text, err = yqr.run("diff", replay, out, "--from-group", str(first),
                                    "--to-group", str(last))
            c.check(rc == 0 and "play the same" in text,
                    "cut %s: diff against the range: %d\n%s%s" % (name, rc, text, err))
            # The cut's groups after the catch-up make the calls of the range's groups.
            cut_groups, cut_lines = timeline(out)
            want = source_groups[replay][0][first:last + 1]
            got = cut_groups[len(cut_groups) - len(want):]
            c.check(got == want and len(cut_groups) - len(want) in (0, 1),
                    "cut %s: its groups are not the range's (%d groups for %d)"
                    % (name, len(cut_groups), len(want)))
            # The catch-up group is what the module's seek hands first.
            rc, seek, _ = yqr.run("calls", "--jsonl", "--from-group", str(first), "--to-group",
                                  str(first), replay)
            step0 = [(line["name"], line["args"]) for line in jsonl(seek) if line["step"] == 0]
            catch_up = step0[:len(step0) - len(want[0])]
            c.check((cut_groups[0] if len(cut_groups) > len(want) else []) == catch_up,
                    "cut %s: group 0 %s is not the seek's catch-up %s"
                    % (name, cut_groups[0][:3], catch_up[:3]))
            # Played from its start by the module (as any host plays it), the cut hands the
            # calls the seek into the range hands, once the lead-in's part of the group the
            # first PlayFrame plays again is passed over.
            rc, whole, _ = yqr.run("calls", "--jsonl", out)
            rc2, ranged, _ = yqr.run("calls", "--jsonl", "--from-group", str(first), "--to-group",
                                     str(last), replay)
            lead_in = [(l["name"], l["args"]) for l in jsonl(whole) if l["phase"] == "lead-in"]
            frames = [(l["name"], l["args"]) for l in jsonl(whole) if l["phase"] == "frame"]
            first_frame = [(l["name"], l["args"]) for l in jsonl(whole)
                           if l["phase"] == "frame" and l["step"] == 1]
            seek = [(l["name"], l["args"]) for l in jsonl(ranged)]
            kept = len(seek) - len(frames)
            repeated = lead_in[kept:] if kept >= 0 else None
            c.check(rc == rc2 == 0 and repeated is not None and
                    lead_in[:kept] + frames == seek and
                    repeated == first_frame[:len(repeated)],
                    "cut %s: its playback from the start (%d + %d calls) is not the seek's (%d)"
                    % (name, len(lead_in), len(frames), len(seek)))
            if name == "every command type":
                types = {line["type"] for line in cut_lines if "type" in line}
                c.check(types == session_types and len(types) >= 12,
                        "cut %s: types %s of %s" % (name, sorted(types), sorted(session_types)))
            # Only the texts its commands use: every text of the cut shows in its dump.
            unpacked = path("cut.rep")
            rc, _, err = yqr.run("unpack", out, unpacked)
            data = open(unpacked, "rb").read()
            dumped = json.dumps([line.get("call") for line in cut_lines], ensure_ascii=False)
            texts = string_section(data)
            unused = [t for t in texts if json.dumps(t.decode("utf-8", "replace"),
                                                      ensure_ascii=False)[1:-1] not in dumped]
            c.check(rc == 0 and not unused and len(set(texts)) == len(texts),
                    "cut %s: texts no command uses: %s" % (name, unused[:5]))
            c.check(not leftovers(), "cut %s: left %s" % (name, leftovers()))

        # A small range carries a small part of the source's tables.
        rc, small, _ = yqr.run("cut", session, "-o", path("small.yqr"), "--from-group", "40",
                               "--to-group", "41")
        rc, info_small, _ = yqr.run("info", path("small.yqr"))
        rc, info_full, _ = yqr.run("info", session)

        def count(info, label):
            for line in info.splitlines():
                if line.startswith(label):
                    return int(line.split(":")[1].split()[0])
            return -1
        c.check(0 < count(info_small, "strings") < count(info_full, "strings") and
                0 < count(info_small, "point table  0") < count(info_full, "point table  0"),
                "a two-group cut keeps %d of %d texts, %d of %d points" % (
                    count(info_small, "strings"), count(info_full, "strings"),
                    count(info_small, "point table  0"), count(info_full, "point table  0")))

        # The tick forms, the unpacked form and standard output give the same cut.
        rc, _, err = yqr.run("cut", session, "-o", path("ticks.yqr"), "--from-tick", "30",
                             "--to-tick", "62")
        rc2, _, err2 = yqr.run("cut", session, "-o", path("groups.rep"), "--from-group", "10",
                               "--to-group", "20", "--unpacked")
        rc3, packed_out, err3 = yqr.run_raw("cut", session, "-o", "-", "--from-group", "10",
                                            "--to-group", "20")
        with open(path("stdout.yqr"), "wb") as f:
            f.write(packed_out)
        rc6, _, err6 = yqr.run("cut", "-", "-o", path("stdin.yqr"), "--from-group", "10",
                               "--to-group", "20", stdin=open(session, "rb").read())
        rc4, _, _ = yqr.run("unpack", path("ticks.yqr"), path("ticks.rep"))
        rc5, _, _ = yqr.run("unpack", path("stdout.yqr"), path("stdout.rep"))
        rc7, _, _ = yqr.run("unpack", path("stdin.yqr"), path("stdin.rep"))
        same = (open(path("ticks.rep"), "rb").read() == open(path("groups.rep"), "rb").read() ==
                open(path("stdout.rep"), "rb").read() == open(path("stdin.rep"), "rb").read())
        c.check(rc == rc2 == rc3 == rc4 == rc5 == rc6 == rc7 == 0 and same and
                open(path("groups.rep"), "rb").read(4) == b"YQR\0",
                "tick form, --unpacked, -o - and standard input differ: %d %d %d %d %s %s %s %s"
                % (rc, rc2, rc3, rc6, err, err2, err3, err6))
        rc, text, _ = yqr.run("diff", "--align", "range", "--from-group", "10", "--to-group",
                              "20", session, path("groups.rep"))
        c.check(rc == 1, "diff --align range of a cut against its range: %d\n%s" % (rc, text))

        # ---- hostile inputs: a defined status, no output, nothing left behind --------------
        damaged = path("damaged.yqr")
        with open(damaged, "wb") as f:
            f.write(open(session, "rb").read()[:5000])
        folder = path("folder")
        os.mkdir(folder)
        target = path("target.yqr")
        with open(target, "wb") as f:
            f.write(b"keep")
        link = path("link.yqr")
        if posix:
            os.symlink(target, link)
        session_bytes = open(session, "rb").read()
        hostile = [
            # (name, arguments, exit status, the file that must not appear or change)
            ("a range past the end", [session, "-o", path("o1.yqr"), "--from-group", "100000"],
             2, path("o1.yqr")),
            ("A after B", [session, "-o", path("o2.yqr"), "--from-group", "5", "--to-group", "4"],
             2, path("o2.yqr")),
            ("a tick range with no group", [session, "-o", path("o3.yqr"), "--from-tick", "31",
                                            "--to-tick", "32"], 2, path("o3.yqr")),
            ("a damaged replay", [damaged, "-o", path("o4.yqr")], 1, path("o4.yqr")),
            ("a missing replay", [path("none.yqr"), "-o", path("o5.yqr")], 3, path("o5.yqr")),
            ("OUT is IN", [session, "-o", session, "--from-group", "3"], 2, None),
            ("OUT a folder", [session, "-o", folder, "--from-group", "3"], 3, None),
            ("no OUT", [session, "--from-group", "3"], 2, None),
        ]
        if posix:
            hostile.append(("OUT an existing link", [session, "-o", link, "--from-group", "3"],
                            3, None))
        for name, args, status, absent in hostile:
            rc, out, err = yqr.run("cut", *args)
            c.check(rc == status and "yqr:" in err,
                    "cut with %s: %d (want %d) %s" % (name, rc, status, err))
            if absent is not None:
                c.check(not os.path.exists(absent), "cut with %s wrote %s" % (name, absent))
            c.check(not leftovers(), "cut with %s left %s" % (name, leftovers()))
        c.check(open(session, "rb").read() == session_bytes, "cut changed its input")
        c.check(os.path.isdir(folder) and not os.listdir(folder), "cut changed the folder")
        c.check(not posix or (os.path.islink(link) and open(target, "rb").read() == b"keep"),
                "cut changed the link or what it points at")
        # An existing regular file is replaced whole.
        existing = path("existing.yqr")
        with open(existing, "wb") as f:
            f.write(b"old" * 1000)
        rc, _, err = yqr.run("cut", session, "-o", existing, "--from-group", "3", "--to-group",
                             "4")
        rc2, text, _ = yqr.run("verify", existing)
        c.check(rc == 0 and rc2 == 0, "cut over an existing file: %d %s %s" % (rc, err, text))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
