#!/usr/bin/env python3
"""What a stranger's file or folder can make yqr do: its outputs failing (a full disk), inputs
that are no regular files, a copy whose header names sections past its end, texts with
characters that JSON Lines and SVG must not carry raw, a temporary folder with hostile names and
link loops, and too little memory.

usage: yqr_hostile_check.py YQR RECORDER

YQR and RECORDER may be commands that run the programs under wine; the cases that need POSIX
files (/dev/full, FIFOs, links, address-space limits) then do not run.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

from yqr_testlib import ENV, Checker, Tool, i32

# Code points that may stand raw in neither a JSON line meant for terminals and line splitters
# nor in XML; the UTF-8 forms are what must not appear in yqr's output.
UNSAFE_IN_LINES = ["\x7f", "\x85", "\x9b", "\u2028", "\u2029", "\ufffe", "\uffff"]


def main():
    yqr_command, recorder_command = (os.path.abspath(a) for a in sys.argv[1:3])
    posix = "wine" not in yqr_command and os.name == "posix"
    c = Checker()
    yqr = Tool(yqr_command, c, timeout=120)
    recorder = Tool(recorder_command, c)
    with tempfile.TemporaryDirectory() as work:
        # A tool that took "-" for a file name would write it here, not into the caller's folder.
        os.chdir(work)

        def path(*names):
            return os.path.join(work, *names)

        def write(name, data):
            with open(path(name), "wb") as f:
                f.write(data)
            return path(name)

        session, banks = path("session.yqr"), path("banks.yqr")
        for name, kind in ((session, "session"), (banks, "banks")):
            rc, _, err = recorder.run(name, kind)
            if not c.check(rc == 0, "recording %s failed: %s" % (name, err)):
                return c.finish()
        unpacked = zlib.decompressobj().decompress(open(session, "rb").read())

        # ---- diff: playing the same is no verdict on a file that is not sound ------------------
        # The header lists 127 banks, all but the first past the end of the file.
        past = bytearray(unpacked)
        past[41] = 127
        for bank in range(2, 128):
            struct.pack_into("<i", past, 306 + 4 * bank, len(unpacked) + 64 * bank)
        past = write("past-the-end.rep", bytes(past))
        for args, status in (([session, past], 1), ([past, session], 1), ([session, session], 0)):
            rc, out, err = yqr.run("diff", *args)
            c.check(rc == status and (status == 0 or "yqr: " in err),
                    "diff %s: %d (wanted %d)\n%s%s" % ([os.path.basename(a) for a in args], rc,
                                                      status, out, err))

        # ---- texts with characters no JSON line or SVG may carry raw ---------------------------
        # Two names of the strings section rewritten in place, of the same lengths.
        strings_at = i32(unpacked, 302)
        hostile = bytearray(unpacked)
        replaced = {}
        for old, new in ((b"grunt", "\x7f\x85a\x9b"), (b"archer", "\u2028\ufffe"),
                         (b"knight", "\u2029\uffff")):
            at = hostile.find(old, strings_at)
            encoded = new.encode("utf-8")
            if at >= 0 and len(encoded) == len(old):
                hostile[at:at + len(old)] = encoded
                replaced[old.decode()] = new
        c.check(len(replaced) >= 2, "the session holds too few of the names to rewrite: %s" % replaced)
        hostile = write("hostile-names.rep", bytes(hostile))
        for verb in ("dump", "calls"):
            rc, out, err = yqr.run_raw(verb, "--jsonl", hostile)
            text = out.decode("utf-8", "replace")
            names = set()
            parsed = True
            for line in text.splitlines():
                try:
                    names.update(item["name"] for item in items_of(json.loads(line))
                                 if isinstance(item.get("name"), str))
                except ValueError:
                    parsed = False
            raw = [ch for ch in UNSAFE_IN_LINES if ch.encode("utf-8") in out]
            c.check(rc == 0 and parsed and not raw and set(replaced.values()) <= names,
                    "%s --jsonl: exit %d, parsed %s, raw %r, names %r" % (verb, rc, parsed, raw,
                                                                         sorted(names)[:8]))
            c.check(len(text.splitlines()) == out.count(b"\n"),
                    "%s --jsonl: a line splitter sees other lines than the newlines" % verb)
        # Two texts that differ only in a byte that is no UTF-8 (both are shown as U+FFFD in a
        # JSON line) hand the host different bytes: diff tells them apart.
        at = unpacked.find(b"grunt", strings_at)
        if c.check(at >= 0, "the session holds no name 'grunt' to rewrite"):
            left = write("name-fe.rep", unpacked[:at] + b"\xfe" + unpacked[at + 1:])
            right = write("name-ff.rep", unpacked[:at] + b"\xff" + unpacked[at + 1:])
            rc, out, err = yqr.run("diff", left, right)
            c.check(rc == 1 and 'name="\\xFErunt"' in out and 'name="\\xFFrunt"' in out,
                    "diff of texts apart in a byte that is no UTF-8: exit %d\n%s%s" % (rc, out, err))
        for args in (["render", hostile, "--group", "3"], ["render", hostile, "--sheet"]):
            rc, out, err = yqr.run_raw(*args, "-o", "-")
            try:
                ElementTree.fromstring(out)
                well_formed = True
            except ElementTree.ParseError as e:
                well_formed = "%s" % e
            c.check(rc == 0 and well_formed is True, "%s: exit %d, SVG %s" % (args, rc, well_formed))

        if not posix:
            return c.finish()

        # ---- write errors: a full disk behind standard output or the named output --------------
        for args in (["info", session], ["verify", session], ["dump", session],
                     ["dump", "--jsonl", session], ["stats", session], ["calls", session],
                     ["diff", session, session], ["render", session, "--group", "3", "-o", "-"],
                     ["unpack", session, "-"], ["view", session, "-o", "/dev/full"],
                     ["render", session, "--sheet", "-o", "/dev/full"],
                     ["unpack", session, "/dev/full"]):
            with open("/dev/full", "wb") as full:
                done = subprocess.run([yqr_command, *args], stdout=full, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, env=ENV, timeout=120)
            err = done.stderr.decode("utf-8", "replace")
            c.check(done.returncode == 3 and err.startswith("yqr: ") and "write" in err,
                    "%s > /dev/full: exit %d %r" % (args[0], done.returncode, err))

        # ---- inputs that are no regular files: refused at once, never read or waited on ------
        fifo = path("waiting.yqr")
        os.mkfifo(fifo)
        os.mkdir(path("folder.yqr"))
        for name in (fifo, "/dev/zero", path("folder.yqr")):
            for args in (["info", name], ["verify", name], ["calls", name],
                         ["unpack", name, path("out.rep")], ["diff", session, name]):
                try:
                    rc, _, err = yqr.run(*args)
                except subprocess.TimeoutExpired:
                    rc, err = None, "blocked"
                c.check(rc == 3 and "not a regular file" in err,
                        "%s of %s: %s %r" % (args[0], name, rc, err))

        # ---- recover --scan: hostile names and link loops hide nothing -------------------------
        game = path("game")
        os.mkdir(game)
        rc, _, err = recorder.run(os.path.join(game, "unused.yqr"), "kept")
        temp = os.path.join(game, "UserData", "Temp")
        kept = sorted(n for n in os.listdir(temp) if n.endswith(".yqr")) if os.path.isdir(temp) else []
        c.check(rc == 0 and len(kept) == 1, "no kept recording: %d %r %s" % (rc, err, kept))
        evil = "evil\x1b[2J\x1b]0;owned\x07.yqr"
        for name in (evil, evil + ".jnl"):
            with open(os.path.join(temp, name), "wb") as f:
                f.write(b"not a recording")
        os.symlink("loop.yqr.jnl", os.path.join(temp, "loop.yqr.jnl"))
        with open(os.path.join(temp, "loop.yqr"), "wb") as f:
            f.write(b"\0" * 16)
        os.symlink("self.yqr", os.path.join(temp, "self.yqr"))
        os.symlink("self.yqr.jnl", os.path.join(temp, "self.yqr.jnl"))
        rc, out, err = yqr.run_raw("recover", "--scan", temp)
        text = out.decode("utf-8", "replace")
        c.check(rc == 0 and kept and "%s: recoverable" % kept[0] in text
                and "1 recoverable recording in" in text,
                "recover --scan beside link loops: %d\n%s%s" % (rc, text, err))
        c.check(b"\x1b" not in out and b"\x07" not in out and "evil\\x1b" in text.lower()
                and "not recoverable" in text, "recover --scan of an escape-named file:\n%r" % text)
        rc, _, err = yqr.run("recover", os.path.join(temp, evil), "-o", path("r.yqr"))
        c.check(rc == 1 and "\x1b" not in err and "evil\\x1b" in err.lower(),
                "recover of an escape-named file: %d %r" % (rc, err))
        # The kept recording is recovered exactly, and a link at the rebuilt file's name is
        # never followed.
        victim = write("someone-elses.txt", b"precious")
        out_path = path("recovered.yqr")
        os.symlink(victim, out_path + ".rebuilt")
        rc, out, err = yqr.run("recover", os.path.join(temp, kept[0]) if kept else "x", "-o", out_path)
        c.check(rc == 0 and open(victim, "rb").read() == b"precious"
                and sorted(n for n in os.listdir(work) if n.startswith("recovered.yqr"))
                == ["recovered.yqr", "recovered.yqr.rebuilt"],
                "recover beside a planted link: %d %r %s" % (rc, err, os.listdir(work)))
        rc, out, _ = yqr.run("diff", session, out_path)
        c.check(rc == 0, "the recovered recording plays otherwise than the stopped one:\n" + out)

        # ---- too little memory: a message and exit 3, never an abort ---------------------------
        # Sanitizer runtimes reserve far more address space than the limit (none of them runs).
        program = open(shutil.which(yqr_command) or yqr_command, "rb").read()
        if b"__asan_init" not in program and b"__tsan_init" not in program:
            import resource

            def small_address_space():
                resource.setrlimit(resource.RLIMIT_AS, (100 << 20, 100 << 20))

            for args in (["calls", banks], ["diff", banks, banks], ["view", banks, "-o", path("b.html")],
                         ["dump", "--jsonl", banks], ["render", banks, "--sheet", "-o", path("b.svg")],
                         ["stats", banks], ["verify", banks]):
                done = subprocess.run([yqr_command, *args], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=ENV,
                                      timeout=300, preexec_fn=small_address_space)
                err = done.stderr.decode("utf-8", "replace")
                c.check(done.returncode in (0, 1, 3) and "terminate" not in err
                        and (done.returncode != 3 or re.fullmatch(r"yqr: [^\n]+\n", err)),
                        "%s in 100 MiB: exit %d %r" % (args[0], done.returncode, err[-300:]))
    return c.finish()


def items_of(line):
    """The draw items of one dump or calls line (both forms), as dicts."""
    call = line.get("call", line)
    return [item for item in call.get("args", {}).get("items", []) if isinstance(item, dict)]


if __name__ == "__main__":
    sys.exit(main())
