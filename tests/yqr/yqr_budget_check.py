#!/usr/bin/env python3
"""yqr keeps to its memory budget (the module's 512 MiB playback budget) however large a file
unpacks: every verb runs with its address space limited a little above the budget, on files of
about a megabyte made here that unpack to far more than the limit.

- "spread": 127 banks of 6.4 MB of minimap commands each (820 MB unpacked). Each bank fits the
  budget, all of them together do not: a verb that held every bank at once would fail. Every
  verb must do its work and exit as it does on any sound file.
- "one bank": a single bank of 553 MB, more than the budget on its own. Every verb that reads the
  tables must refuse it with a message naming the budget and exit 1; unpack and pack, which
  stream, must still work.
- "many groups": 127 banks of 120,000 frame groups each (15 million groups, 122 MB unpacked):
  the verbs that keep something per frame group across banks (dump and stats with a range,
  calls, diff, render, view) keep it within the budget or refuse the file with exit 1; none may
  run out of memory.

usage: yqr_budget_check.py YQR

The limit is an address-space limit (RLIMIT_AS): a sanitizer build reserves terabytes of shadow
memory, so the test is registered only for builds without sanitizers, on POSIX.
"""
import os
import resource
import struct
import subprocess
import sys
import tempfile
import zlib

from yqr_testlib import ENV, Checker

BUDGET = 512 << 20
LIMIT = BUDGET + (160 << 20)
# The page of `yqr view` carries the whole replay: its budget is 2 GiB.
VIEW_LIMIT = (2048 << 20) + (160 << 20)

HEADER_SIZE = 1104
MINIMAP_TYPE = 21
MINIMAP_SIZE = 18442


def minimap_entry(command_id):
    block = struct.pack("<H", MINIMAP_SIZE) + bytes(MINIMAP_SIZE - 2)
    return struct.pack("<HBH", command_id, MINIMAP_TYPE, MINIMAP_SIZE) + block


class PackedWriter:
    """Writes an unpacked replay as a zlib stream, section by section, without holding it:
    the header goes last into the stream's first bytes, so the sections are deflated first
    into a side file and the header's offsets come from the lengths written."""

    def __init__(self):
        self.sections = []  # (kind, index, list of byte pieces, repeat counts)
        self.offset = HEADER_SIZE

    def add(self, kind, index, pieces):
        """`pieces`: (bytes, repeat) pairs that make the section."""
        size = sum(len(data) * repeat for data, repeat in pieces)
        self.sections.append((kind, index, self.offset, pieces))
        self.offset += size

    def write(self, path, banks):
        header = bytearray(HEADER_SIZE)
        header[0:4] = b"YQR\0"
        header[4] = 14
        header[5:5 + 6] = b"budget"
        header[41] = banks
        for kind, index, offset, _ in self.sections:
            if kind == "bank":
                struct.pack_into("<i", header, 306 + 4 * index, offset)
            elif kind == "points":
                struct.pack_into("<i", header, 46 + 4 * index, offset)
            elif kind == "refs":
                struct.pack_into("<i", header, 42, offset)
            else:
                struct.pack_into("<i", header, 302, offset)
        packer = zlib.compressobj(6)
        with open(path, "wb") as out:
            out.write(packer.compress(bytes(header)))
            for _, _, _, pieces in self.sections:
                for data, repeat in pieces:
                    # Repeats are deflated a few MB at a time.
                    batch = max(1, (4 << 20) // max(1, len(data)))
                    left = repeat
                    while left > 0:
                        take = min(batch, left)
                        out.write(packer.compress(data * take))
                        left -= take
            out.write(packer.flush())


def empty_tables(writer, banks):
    for table in range((banks - 1) // 3 + 1):
        writer.add("points", table, [(struct.pack("<i", 0), 1)])
    writer.add("refs", 0, [(struct.pack("<i", 0), 1)])
    writer.add("strings", 0, [(struct.pack("<i", 0), 1)])


def minimap_bank(commands, group):
    """A bank of `commands` minimap commands (ids 1..n); one frame group lists the first."""
    pieces = [(struct.pack("<i", commands), 1)]
    pieces += [(minimap_entry(i), 1) for i in range(1, commands + 1)]
    pieces.append((struct.pack("<i", 1) + struct.pack("<iHH", group, 1, 1), 1))
    return pieces


def write_spread(path):
    writer = PackedWriter()
    for bank in range(1, 128):
        writer.add("bank", bank, minimap_bank(350, 3 * bank))
    empty_tables(writer, 127)
    writer.write(path, 127)
    return writer.offset


def write_one_bank(path):
    writer = PackedWriter()
    writer.add("bank", 1, minimap_bank(30000, 0))
    empty_tables(writer, 1)
    writer.write(path, 1)
    return writer.offset


def write_many_groups(path):
    # One camera command per bank, listed once in each of 120,000 groups.
    camera = struct.pack("<HBH", 1, 17, 14) + struct.pack("<H", 14) + bytes(12)
    groups = 120000
    writer = PackedWriter()
    for bank in range(1, 128):
        first = (bank - 1) * groups * 3
        pieces = [(struct.pack("<i", 1) + camera + struct.pack("<i", groups), 1)]
        pieces += [(b"".join(struct.pack("<iHH", first + 3 * g, 1, 1) for g in range(groups)), 1)]
        writer.add("bank", bank, pieces)
    empty_tables(writer, 127)
    writer.write(path, 127)
    return writer.offset


def run(yqr, args, work):
    """(exit status, stderr) of yqr under the limit, its output thrown away."""
    limit = VIEW_LIMIT if args[0] == "view" else LIMIT
    with tempfile.TemporaryFile() as err:
        done = subprocess.run([yqr, "--no-progress", *args], stdout=subprocess.DEVNULL,
                              stderr=err, stdin=subprocess.DEVNULL, env=dict(ENV, TMPDIR=work),
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                    (limit, limit)),
                              timeout=600)
        err.seek(0)
        return done.returncode, err.read().decode("utf-8", "replace")


def main():
    yqr = sys.argv[1]
    c = Checker()
    with tempfile.TemporaryDirectory() as work:
        out = lambda name: os.path.join(work, name)
        files = {}
        for name, writer in (("spread", write_spread), ("one bank", write_one_bank),
                             ("many groups", write_many_groups)):
            path = out(name.replace(" ", "-") + ".yqr")
            unpacked = writer(path)
            files[name] = path
            print("%-12s %8d bytes packed, %11d unpacked" % (name, os.path.getsize(path), unpacked))
            # What each file is made to pass: the limit (all banks) or the budget (one bank).
            floor = {"spread": LIMIT, "one bank": BUDGET}.get(name, 0)
            c.check(unpacked > floor, "%s: %d bytes unpacked, not more than %d" % (name, unpacked, floor))

        def verbs(path):
            return [
                ("info", ["info", path]),
                ("verify", ["verify", path]),
                ("stats", ["stats", path]),
                ("stats range", ["stats", path, "--from-tick", "30", "--to-tick", "90"]),
                ("dump", ["dump", path, "--type", "17", "--type", "21"]),
                ("dump range", ["dump", path, "--from-group", "1", "--to-group", "3"]),
                ("calls", ["calls", path, "--type", "21"]),
                ("diff", ["diff", path, path]),
                ("render", ["render", path, "--group-index", "0", "-o", out("frame.svg")]),
                ("render sheet", ["render", path, "--sheet", "-o", out("sheet.svg")]),
                ("view", ["view", path, "-o", out("page.html")]),
                ("cut", ["cut", path, "--from-group", "2", "--to-group", "200", "-o",
                         out("cut.yqr")]),
                ("unpack", ["unpack", path, "-o", out("unpacked.rep")]),
                ("pack", ["pack", out("unpacked.rep"), "-o", out("packed.yqr")]),
                # Not a journal: refused at once, whatever the replay holds.
                ("recover", ["recover", path, "-o", out("recovered.yqr")]),
            ]

        expected = {
            "spread": {"recover": 1},
            "one bank": {"unpack": 0, "pack": 0, "recover": 1},
            "many groups": {"recover": 1},
        }
        for name, path in files.items():
            for label, args in verbs(path):
                rc, err = run(yqr, args, work)
                print("%-12s %-13s exit %d  %s" % (name, label, rc, err.strip()[-160:]))
                c.check("out of memory" not in err and "bad_alloc" not in err and rc >= 0,
                        "%s, %s: ran out of memory (exit %d)\n%s" % (name, label, rc, err[-800:]))
                if name == "many groups" and label != "recover":
                    # Done, or refused for the budget: never anything else.
                    c.check(rc == 0 or (rc == 1 and "memory budget" in err),
                            "%s, %s: exit %d\n%s" % (name, label, rc, err[-800:]))
                    continue
                want = expected[name].get(label, 0 if name == "spread" else 1)
                c.check(rc == want, "%s, %s: exit %d, expected %d\n%s"
                        % (name, label, rc, want, err[-800:]))
                if name == "one bank" and want == 1 and label != "recover":
                    c.check("memory budget of 512 MiB" in err and "bank 1" in err,
                            "%s, %s: no word of the budget:\n%s" % (name, label, err[-800:]))
            for leftover in ("unpacked.rep", "packed.yqr"):
                if os.path.exists(out(leftover)):
                    os.remove(out(leftover))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
