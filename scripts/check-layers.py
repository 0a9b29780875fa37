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

Includes alone cannot see a lower floor that calls up through a function it declares itself and
the facade defines. So the names the facade's files give at namespace level (free functions and
classes, declared or defined there) are collected, and every use of one in a file of a lower
floor is reported. A declaration at namespace level of such a name in a lower floor is not a use
(include/ declares the export that the facade defines); comments, strings and preprocessor lines
are not read.

  check-layers.py [ROOT]        checks the tree at ROOT (default: the repository)
  check-layers.py --self-test   plants upward includes in a copy of the tree and checks that
                                each one is reported, and that the clean copy passes; the
                                same for planted calls of facade functions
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


# --- calls of facade functions from lower floors -------------------------------------------

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")
# Words that look like a function name before "(" at namespace level but declare none.
NOT_A_NAME = {
    "static_assert", "decltype", "sizeof", "alignof", "alignas", "noexcept", "operator",
    "__attribute__", "__declspec", "if", "while", "for", "switch", "return", "throw", "using",
    "typedef",
}
TYPE_KEYS = {"class", "struct", "union", "enum"}


def strip_code(text):
    """`text` with comments, string and character literals and preprocessor lines blanked out;
    newlines are kept, so line numbers stay right."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the end of the line, continued by a backslash.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end) + " ")
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" ")
            i = j + 1
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out)


def tokens_of(text):
    """(token, line) pairs of the code in `text`."""
    code = strip_code(text)
    result = []
    for match in TOKEN.finditer(code):
        result.append((match.group(0), code.count("\n", 0, match.start()) + 1))
    return result


def namespace_names(tokens):
    """The free functions that `tokens` declare or define and the classes they define at
    namespace level, as {token index of the name: name}; names inside an anonymous namespace
    are left out."""
    names = {}
    scopes = []  # per open brace: "namespace", "anonymous", or "other"
    head = []    # token indexes since the last ; { or }
    for index, (token, _) in enumerate(tokens):
        if token in (";", "{"):
            at_namespace_level = all(scope == "namespace" for scope in scopes)
            words = [tokens[k][0] for k in head]
            if at_namespace_level and "=" not in words:
                if "(" in words:
                    k = head[words.index("(") - 1] if words.index("(") > 0 else None
                    if (k is not None and re.match(r"[A-Za-z_]", tokens[k][0]) and
                            tokens[k][0] not in NOT_A_NAME and
                            (k == 0 or tokens[k - 1][0] != "::")):
                        names[k] = tokens[k][0]
                elif token == "{":  # a class body; a forward declaration names no class
                    for position, word in enumerate(words[:-1]):
                        if word in TYPE_KEYS and re.match(r"[A-Za-z_]", words[position + 1]):
                            names[head[position + 1]] = words[position + 1]
                            break
            if token == "{":
                if "namespace" in words:
                    after = words[words.index("namespace") + 1:]
                    scopes.append("namespace" if after else "anonymous")
                elif words[:1] == ["extern"] and len(words) == 1:
                    scopes.append("namespace")  # extern "C" { (the string is blanked)
                else:
                    scopes.append("other")
            head = []
        elif token == "}":
            if scopes:
                scopes.pop()
            head = []
        else:
            head.append(index)
    return names


def facade_symbols(root):
    symbols = set()
    for path in module_files(root):
        if folder_of(root, path) != "facade":
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            symbols.update(namespace_names(tokens_of(source.read())).values())
    return symbols


def call_violations(root):
    """Every use of a facade function or class in a file of a lower floor, as printable lines."""
    symbols = facade_symbols(root)
    found = []
    for path in module_files(root):
        own = folder_of(root, path)
        if FLOORS[own] >= FLOORS["facade"]:
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            tokens = tokens_of(source.read())
        declared = namespace_names(tokens)
        for index, (token, line) in enumerate(tokens):
            if token in symbols and index not in declared:
                found.append(f"{os.path.relpath(path, root)}:{line}: uses {token}, a name "
                             f"the facade gives ({own}/ is floor {FLOORS[own]}, facade/ is floor "
                             f"{FLOORS['facade']})")
    return found


def check(root):
    found = violations(root) + call_violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) or call(s) against the layering")
        return 1
    print("every include points at its own folder or a lower floor, and no lower floor uses "
          "the facade")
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


# Calls planted by the self-test: (edits, whether the check must report them), each edit
# (folder, suffix, text) appended to the first file of that folder with that suffix. "{facade}"
# stands for a name the facade gives today, so the test follows renames.
PLANTED_CALLS = [
    # a lower floor calling an existing facade function
    ([("core", ".cpp", "namespace yq { void LayerProbe() { {facade}(); } }")], True),
    ([("model", ".h", "namespace yq { inline void LayerProbe() { yq::{facade}(); } }")], True),
    # the accessor declared in a lower header, defined by the facade and called from play/
    ([("core", ".h", "namespace yq { int LayerProbeState(); }"),
      ("facade", ".cpp", "namespace yq { int LayerProbeState() { return 0; } }"),
      ("play", ".cpp", "namespace yq { int LayerProbeUse() { return LayerProbeState(); } }")],
     True),
    # the same declaration with no call below the facade (as include/ declares the export)
    ([("core", ".h", "namespace yq { int LayerProbeState(); }"),
      ("facade", ".cpp", "namespace yq { int LayerProbeState() { return 0; } }")], False),
    # the name only in a comment, a string and a directive
    ([("record", ".cpp", "// {facade}() is not called here\n"
                         "static const char* kLayerProbe = \"{facade}()\";\n"
                         "#define LAYER_PROBE {facade}")], False),
]


def self_test_calls(copy):
    failures = []
    facade_name = min(facade_symbols(copy))
    for edits, expected in PLANTED_CALLS:
        originals = {}
        for folder, suffix, text in edits:
            target = sorted(f for f in module_files(copy)
                            if folder_of(copy, f) == folder and f.endswith(suffix))[0]
            if target not in originals:
                with open(target, encoding="utf-8") as source:
                    originals[target] = source.read()
            with open(target, "a", encoding="utf-8") as source:
                source.write("\n" + text.replace("{facade}", facade_name) + "\n")
        reported = call_violations(copy)
        if bool(reported) != expected:
            state = "not reported" if expected else "reported: " + "; ".join(reported)
            planted = " + ".join(f"{folder}/*{suffix}" for folder, suffix, _ in edits)
            failures.append(f"planted call in {planted}: {state}")
        for target, original in originals.items():
            with open(target, "w", encoding="utf-8") as source:
                source.write(original)
    return failures


def self_test(root):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "tree")
        os.mkdir(copy)
        for folder in FLOORS:
            shutil.copytree(os.path.join(root, folder), os.path.join(copy, folder))
        if violations(copy) + call_violations(copy):
            failures.append("the unchanged tree is reported: " +
                            "; ".join(violations(copy) + call_violations(copy)))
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
        failures += self_test_calls(copy)
    for failure in failures:
        print("self-test:", failure)
    if not failures:
        print("self-test: every planted upward include and call was reported, and nothing else")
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
