#!/usr/bin/env python3
"""Runs the yqr tool on replay files written by the module (the fuzz seed corpus) and on damaged
copies of them.

usage: yqr_check.py YQR CORPUS_DIR
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


# A sanitizer finding must not pass for the tool's own "not a sound replay" status 1.
ENV = dict(os.environ,
           ASAN_OPTIONS="exitcode=86:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=87")


def run(yqr, *args, env=None):
    done = subprocess.run([yqr, *args], capture_output=True, timeout=60,
                          env=dict(ENV, **(env or {})))
    errors = done.stderr.decode("utf-8", "replace")
    check("Sanitizer" not in errors and "runtime error" not in errors,
          "yqr %s:\n%s" % (" ".join(args), errors))
    return done.returncode, done.stdout.decode("utf-8", "replace")


def main():
    yqr, corpus = sys.argv[1], sys.argv[2]
    packed_seed = os.path.join(corpus, "unpack", "four-banks.yqr")
    unpacked_seed = os.path.join(corpus, "replay_reader", "four-banks.rep")
    expected = open(unpacked_seed, "rb").read()
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.rep")
        rc, _ = run(yqr, "unpack", packed_seed, out)
        check(rc == 0, "unpack exit %d" % rc)
        check(open(out, "rb").read() == expected, "unpack gave other bytes")

        repacked = os.path.join(work, "again.yqr")
        rc, _ = run(yqr, "pack", out, repacked)
        check(rc == 0, "pack exit %d" % rc)
        inflater = zlib.decompressobj()
        check(inflater.decompress(open(repacked, "rb").read()) == expected,
              "pack does not inflate to the input")
        check(not inflater.eof, "pack finished the stream")

        for path in (packed_seed, unpacked_seed):
            rc, text = run(yqr, "info", path)
            check(rc == 0, "info %s exit %d" % (path, rc))
            check("banks:           4" in text, "info %s: no bank count" % path)
            check(text.count("\nbank ") == 4 and "DAMAGED" not in text,
                  "info %s: banks not listed whole:\n%s" % (path, text))
            check('text:            "seed recording"' in text, "info %s: no text" % path)

        # info unpacks into a scratch file in the user's temporary folder and removes it again.
        # (A Windows program under wine takes its temporary folder from the prefix instead.)
        if not yqr.endswith("under-wine.sh"):
            scratch = os.path.join(work, "scratch")
            os.mkdir(scratch)
            rc, _ = run(yqr, "info", packed_seed, env={"TMPDIR": scratch})
            check(rc == 0, "info with its own temporary folder exit %d" % rc)
            check(os.listdir(scratch) == [], "info left %s behind" % os.listdir(scratch))
            rc, _ = run(yqr, "info", packed_seed, env={"TMPDIR": os.path.join(work, "missing")})
            check(rc == 1, "info without a temporary folder exit %d" % rc)

        rc, _ = run(yqr, "pack", os.path.join(corpus, "unpack", "empty.yqr"), repacked)
        check(rc == 1, "pack of a packed file exit %d" % rc)
        rc, _ = run(yqr, "info", os.path.join(work, "missing"))
        check(rc == 1, "info of a missing file exit %d" % rc)
        rc, _ = run(yqr, "frobnicate")
        check(rc == 2, "usage exit %d" % rc)

        # Damaged files: every answer is a report (0 or 1), never a crash or a hang.
        rng = random.Random(7)
        damaged = os.path.join(work, "damaged")
        variants = [expected[:n] for n in (0, 3, 4, 817, 818, 1103, 1104, 1200, len(expected) - 1)]
        for _ in range(60):
            mutated = bytearray(expected)
            for _ in range(rng.randint(1, 8)):
                mutated[rng.randrange(len(mutated))] = rng.randrange(256)
            variants.append(bytes(mutated))
        for seed_bytes in variants[:20]:
            variants.append(zlib.compress(seed_bytes)[:-rng.randint(0, 6)])
        variants.append(bytes(rng.randrange(256) for _ in range(5000)))
        for index, variant in enumerate(variants):
            with open(damaged, "wb") as f:
                f.write(variant)
            rc, _ = run(yqr, "info", damaged)
            check(rc in (0, 1), "info of damaged file %d exit %d" % (index, rc))
            rc, _ = run(yqr, "unpack", damaged, out)
            check(rc in (0, 1), "unpack of damaged file %d exit %d" % (index, rc))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
