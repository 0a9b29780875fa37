#!/usr/bin/env python3
"""The command line of yqr as a new user meets it: an unknown verb, where the output goes, "-"
for the standard streams, several files at once, how many faults verify lists, and the three
ways render names a frame group.

usage: yqr_cli_check.py YQR RECORDER

YQR and RECORDER may be commands that run the programs under wine.
"""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

from yqr_check import VERBS
from yqr_testlib import Checker, Tool


def main():
    yqr_command, recorder_command = (os.path.abspath(a) for a in sys.argv[1:3])
    c = Checker()
    yqr = Tool(yqr_command, c)
    recorder = Tool(recorder_command, c)
    with tempfile.TemporaryDirectory() as work:
        # A tool that took "-" for a file name would write it here, not into the caller's folder.
        os.chdir(work)

        def path(name):
            return os.path.join(work, name)

        session = path("session.yqr")
        rc, _, err = recorder.run(session, "session")
        if not c.check(rc == 0, "recording failed: %s" % err):
            return c.finish()
        packed = open(session, "rb").read()
        unpacked = zlib.decompressobj().decompress(packed)
        cut = path("cut.rep")
        with open(cut, "wb") as f:
            f.write(unpacked[:len(unpacked) // 2])

        # ---- an unknown verb is named, and the verbs listed ------------------------------------
        for args in (["frobnicate", "x"], ["--no-progress", "frobnicate"], ["Info", session]):
            rc, _, err = yqr.run(*args)
            c.check(rc == 2 and 'unknown verb "%s"' % [a for a in args if a[0] != "-"][0] in err
                    and all(verb in err for verb in VERBS), "%s: %d %r" % (args, rc, err))
        rc, _, err = yqr.run("fro\x1b[2Jb")
        c.check(rc == 2 and "\x1b" not in err and "\\x1b" in err.lower(), "escape in a verb: %r" % err)

        # ---- unpack and pack: OUT as a second argument or -o, "-" for standard output ---------
        for verb, source, expected in (("unpack", session, unpacked),
                                       ("pack", path("session.rep"), None)):
            if verb == "pack":
                with open(source, "wb") as f:
                    f.write(unpacked)
            for form in (["OUT"], ["-o", "OUT"], ["--output", "OUT"]):
                target = path("%s-%d.out" % (verb, len(form)))
                rc, _, err = yqr.run(verb, source, *[target if a == "OUT" else a for a in form])
                data = open(target, "rb").read() if os.path.exists(target) else b""
                if verb == "pack":
                    data = zlib.decompressobj().decompress(data)
                c.check(rc == 0 and data == unpacked, "%s %s: %d %r" % (verb, form, rc, err))
            rc, out, _ = yqr.run_raw(verb, source, "-")
            data = out if verb == "unpack" else zlib.decompressobj().decompress(out)
            c.check(rc == 0 and data == unpacked,
                    "%s to standard output: %d, %d bytes" % (verb, rc, len(out)))
            for args in ([], [path("a"), "-o", path("b")]):
                rc, _, err = yqr.run(verb, source, *args)
                c.check(rc == 2 and "OUT or -o OUT" in err, "%s %s: %d %r" % (verb, args, rc, err))
            rc, out, _ = yqr.run(verb, "--help")
            c.check(re.search(r"OUT TEXT\s", out) and not re.search(r"OUT TEXT REQUIRED", out)
                    and "-o,--output" in out, "%s --help:\n%s" % (verb, out))

        # ---- "-" reads standard input, in either form ------------------------------------------
        for form, data in (("packed", packed), ("unpacked", unpacked)):
            rc, out, err = yqr.run("info", "-", stdin=data)
            c.check(rc == 0 and "form:            %s" % form in out
                    and "unpacked size:   %d bytes" % len(unpacked) in out,
                    "info of %s standard input: %d %r\n%s" % (form, rc, err, out))
            rc, out, _ = yqr.run("verify", "-", stdin=data)
            c.check(rc == 0 and ": sound:" in out, "verify of standard input: %d\n%s" % (rc, out))
            rc, out, _ = yqr.run("diff", "-", session, stdin=data)
            c.check(rc == 0 and "play the same" in out, "diff of standard input: %d\n%s" % (rc, out))
        rc, _, err = yqr.run("info", "-", stdin=b"")
        c.check(rc == 1 and "standard input is empty" in err, "empty standard input: %d %r" % (rc, err))
        rc, out, _ = yqr.run_raw("pack", "-", "-", stdin=unpacked)
        c.check(rc == 0 and zlib.decompressobj().decompress(out) == unpacked,
                "pack from standard input to standard output: %d" % rc)
        rc, out, _ = yqr.run_raw("render", "-", "--group", "90", "-o", "-", stdin=packed)
        try:
            texts = " ".join(t.text or "" for t in ElementTree.fromstring(out).iter(
                "{http://www.w3.org/2000/svg}text"))
        except ElementTree.ParseError as e:
            texts = "not SVG: %s" % e
        c.check(rc == 0 and "group 90" in texts, "render to standard output: %s" % texts[:200])
        rc, out, _ = yqr.run_raw("view", session, "-o", "-")
        c.check(rc == 0 and out.startswith(b"<!DOCTYPE html>"),
                "view to standard output: %d %r" % (rc, out[:40]))

        # ---- info and verify take several files; the worst status wins -------------------------
        cases = (
            ("info", [session, session], 0, 2),
            ("info", [session, cut], 1, 2),
            ("info", [session, path("nosuch.yqr"), cut], 3, 2),
            ("verify", [session, session], 0, 2),
            ("verify", [cut, session], 1, 2),
        )
        for verb, files, status, blocks in cases:
            rc, out, err = yqr.run(verb, *files)
            count = out.count("file:   ") if verb == "info" else len(re.findall(r"^\S+: (sound|\d+ faults)", out, re.M))
            c.check(rc == status and count == blocks,
                    "%s of %d files: exit %d (wanted %d), %d reports (wanted %d)\n%s%s"
                    % (verb, len(files), rc, status, count, blocks, out[-500:], err))

        # ---- verify --max-faults: a bounded list, then the count of the rest -------------------
        def fault_lines(out):
            return [line for line in out.splitlines() if not line.startswith(("note: ", "("))
                    and not re.match(r"^\S+: (sound|\d+ faults)", line)]

        rc, out, _ = yqr.run("verify", "--max-faults", "0", cut)
        total = int(re.search(r": (\d+) faults$", out, re.M).group(1)) if rc == 1 else 0
        listed_all = len(fault_lines(out))
        c.check(total > 150 and listed_all == total and "not listed" not in out,
                "verify --max-faults 0 lists %d of %d" % (listed_all, total))
        for args, most in (([], 100), (["--max-faults", "7"], 7)):
            rc, out, _ = yqr.run("verify", cut, *args)
            listed = len(fault_lines(out))
            rest = re.search(r"^\((\d+) more faults not listed", out, re.M)
            c.check(rc == 1 and listed <= most and rest and listed + int(rest.group(1)) == total,
                    "verify %s: %d listed, %s" % (args, listed, rest and rest.group(0)))
        rc, _, err = yqr.run("verify", cut, "--max-faults", "-1")
        c.check(rc == 2, "a negative --max-faults: %d %r" % (rc, err))

        # ---- render names a group by its number, its position or one of its ticks -------------
        rc, dump, _ = yqr.run("dump", session)
        numbers = [int(n) for n in re.findall(r"^bank 1 group (\d+) ", dump, re.M)]
        position = numbers.index(90)
        pictures = {}
        for args in (["--group", "90"], ["--group-index", str(position)], ["--tick", "90"],
                     ["--tick", "92"]):
            rc, out, _ = yqr.run_raw("render", session, *args, "-o", "-")
            pictures[" ".join(args)] = out if rc == 0 else None
        c.check(len(set(pictures.values())) == 1 and None not in pictures.values(),
                "render of one group three ways: %s" % {k: (v or b"")[:0] for k, v in pictures.items()})
        other = yqr.run_raw("render", session, "--group-index", str(position + 1), "-o", "-")[1]
        c.check(other and other != pictures["--group 90"], "--group-index is not the position")
        for args, status, words in ((["--group", "91"], 1, "no frame group 91"),
                                    (["--tick", "100000"], 1, "no frame group holding tick 100000"),
                                    (["--group-index", str(len(numbers))], 1,
                                     "no frame group at index %d" % len(numbers)),
                                    (["--group", "90", "--tick", "90"], 2, "excludes"),
                                    (["--group-index", "1", "--sheet"], 2, "excludes"),
                                    ([], 2, "--group-index")):
            rc, _, err = yqr.run("render", session, *args, "-o", path("r.svg"))
            c.check(rc == status and words in err, "render %s: %d %r" % (args, rc, err))
        rc, out, _ = yqr.run("render", "--help")
        c.check("--group-index" in out and "--tick" in out and "position" in out,
                "render --help:\n" + out)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
