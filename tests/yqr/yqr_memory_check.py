#!/usr/bin/env python3
"""A replay of a few KB can make a playback hand the host hundreds of thousands of draw items: one
full list listed unchanged in many frame groups. Every yqr verb on such a file must keep its
memory to what the file holds, whatever it writes: each verb's peak resident memory (from wait4,
its output thrown away) may pass that of `yqr info` on the same file by at most 128 MB. Kept
whole, the calls of the playback alone would take about 250 MB.

usage: yqr_memory_check.py YQR RECORDER

Exit 77 (skipped) under wine, where the resident memory is the emulator's.
"""
import os
import subprocess
import sys
import tempfile

from yqr_testlib import ENV, Checker, Tool

GROWTH_MB = 128
# A sanitizer build keeps freed memory in quarantine; a small one keeps the figures honest.
MEMORY_ENV = dict(ENV, ASAN_OPTIONS=ENV["ASAN_OPTIONS"] + ":quarantine_size_mb=8")


def peak_mb(command):
    """Runs the command with stdout discarded; (exit status, peak resident MB, stderr)."""
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err, env=MEMORY_ENV)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return child.returncode, usage.ru_maxrss / 1024.0, err.read().decode("utf-8", "replace")


def main():
    yqr_command, recorder_command = sys.argv[1:3]
    if "wine" in yqr_command:
        print("the resident memory under wine is the emulator's: skipped")
        return 77
    c = Checker()
    recorder = Tool(recorder_command, c)
    with tempfile.TemporaryDirectory() as work:
        replay = os.path.join(work, "repeats.yqr")
        rc, _, err = recorder.run(replay, "repeats")
        if not c.check(rc == 0, "recording: %s" % err):
            return c.finish()
        size = os.path.getsize(replay)
        c.check(size < 64 * 1024, "the recording is %d bytes, not a small file" % size)
        # The verbs that decode every call of the playback.
        verbs = [["calls", replay], ["diff", replay, replay],
                 ["view", replay, "-o", os.path.join(work, "page.html")],
                 ["render", replay, "--sheet", "-o", os.path.join(work, "sheet.svg")]]
        rc, base, err = peak_mb([yqr_command, "--no-progress", "info", replay])
        c.check(rc == 0, "info: exit %d\n%s" % (rc, err[-2000:]))
        print("%-16s %6.0f MB" % ("info FILE", base))
        for verb in verbs:
            rc, peak, err = peak_mb([yqr_command, "--no-progress", *verb])
            label = " ".join(v if v != replay else "FILE" for v in verb[:2])
            c.check(rc == 0 and "Sanitizer" not in err, "%s: exit %d\n%s" % (label, rc, err[-2000:]))
            c.check(peak < base + GROWTH_MB, "%s: %.0f MB resident for a file of %d bytes (info: %.0f MB)"
                    % (label, peak, size, base))
            print("%-16s %6.0f MB" % (label, peak))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
