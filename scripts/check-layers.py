#!/usr/bin/env python3
"""Checks that every include of the module points at its own folder or at a lower floor.

Floors, from the ground:
  0  model/, platform/, include/   values, tables, operating system, host headers
  1  file/                         the replay file
  2  core/, journal/               what the recorder and the player share; the crash-safety
                                   journal (neither includes the other)
  3  record/, play/                the two workers (neither includes the other)
  4  facade/                       the IYQReplay object, which owns both workers

A file may include a header of its own folder (subfolders count as the folder: platform/posix
is platform) or of a strictly lower floor. Folders of one floor are independent of each other.
Quoted includes are resolved like the compiler does: next to the including file first, then
from the source root and include/. Angle includes are system headers and are not checked, nor
is a quoted include that names no file of the module.

  check-layers.py [ROOT]        checks the tree at ROOT (default: the repository)
  check-layers.py --self-test   plants upward includes in a copy of the tree and checks that
                                each one is reported, and that the clean copy passes
"""

import os
import re
import shutil
import sys
import tempfile

FLOORS = {
    "model": 0,
    "platform": 0,
    "include": 0,
    "file": 1,
    "core": 2,
    "journal": 2,
    "record": 3,
    "play": 3,
    "facade": 4,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")


def folder_of(root, path):
    """The top folder of `path` below `root`, or None outside the module's folders."""
    relative = os.path.relpath(path, root)
    top = relative.split(os.sep, 1)[0]
    return top if top in FLOORS else None


def resolve(root, including, name):
    """The file a quoted include names, or None when it is not a file of the tree."""
    for base in (os.path.dirname(including), root, os.path.join(root, "include")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def module_files(root):
    for folder in sorted(FLOORS):
        top = os.path.join(root, folder)
        for directory, _, names in os.walk(top):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def violations(root):
    """Every include that leaves its floor upwards or sideways, as printable lines."""
    found = []
    for path in module_files(root):
        own = folder_of(root, path)
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            target = resolve(root, path, match.group(1))
            if target is None:
                continue
            other = folder_of(root, target)
            if other is None:
                found.append(f"{os.path.relpath(path, root)}: includes \"{match.group(1)}\", "
                             "which is outside the module's folders")
                continue
            if other == own or FLOORS[other] < FLOORS[own]:
                continue
            line = text.count("\n", 0, match.start()) + 1
            where = "a higher floor" if FLOORS[other] > FLOORS[own] else "a folder of its own floor"
            found.append(f"{os.path.relpath(path, root)}:{line}: includes \"{match.group(1)}\" "
                         f"from {where} ({own}/ is floor {FLOORS[own]}, "
                         f"{other}/ is floor {FLOORS[other]})")
    return found


def check(root):
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layering")
        return 1
    print("every include points at its own folder or a lower floor")
    return 0


# Includes planted by the self-test: (file that gets it, include line). Each one breaks the
# layering in a different way; the first file of each folder is used, so the test follows
# renames inside a folder.
PLANTED = [
    ("model", '#include "file/KYQRFile.h"'),     # ground floor reaching up to file/
    ("model", '#include "core/KRepCore.h"'),
    ("file", '#include "core/KRepCore.h"'),
    ("core", '#include "record/K2DREC.h"'),
    ("file", '#include "journal/KRepJournal.h"'),
    ("journal", '#include "record/K2DREC.h"'),
    ("journal", '#include "core/KRepCore.h"'),     # sideways, between core/ and journal/
    ("core", '#include "journal/KRepJournal.h"'),
    ("record", '#include "facade/KYqReplay.h"'),
    ("play", '#include "record/K2DREC.h"'),       # sideways, between the two workers
    ("platform", '#include "model/KRepCommand.h"'),
    ("model", '#include "K2DPlay.h"'),           # resolves to nothing here: not a violation
]


def self_test(root):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "tree")
        os.mkdir(copy)
        for folder in FLOORS:
            shutil.copytree(os.path.join(root, folder), os.path.join(copy, folder))
        if violations(copy):
            failures.append("the unchanged tree is reported: " + "; ".join(violations(copy)))
        for folder, line in PLANTED:
            headers = sorted(f for f in module_files(copy)
                             if folder_of(copy, f) == folder and f.endswith(".h"))
            target = headers[0]
            with open(target, encoding="utf-8") as source:
                original = source.read()
            with open(target, "w", encoding="utf-8") as source:
                source.write(original + "\n" + line + "\n")
            reported = violations(copy)
            expected = '"K2DPlay.h"' not in line
            if bool(reported) != expected:
                state = "not reported" if expected else "reported"
                failures.append(f"{line} in {os.path.relpath(target, copy)}: {state}")
            with open(target, "w", encoding="utf-8") as source:
                source.write(original)
    for failure in failures:
        print("self-test:", failure)
    if not failures:
        print("self-test: every planted upward include was reported")
    return 1 if failures else 0


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    repository = os.path.dirname(here)
    if len(argv) > 1 and argv[1] == "--self-test":
        root = argv[2] if len(argv) > 2 else repository
        return self_test(os.path.abspath(root))
    root = argv[1] if len(argv) > 1 else repository
    return check(os.path.abspath(root))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
