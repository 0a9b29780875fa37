"""What the yqr tests share: running the tool (a sanitizer report never passes for one of its
own exit statuses), recording replays with the module, reading the unpacked layout, and decoding
PNG pictures without any package beyond the standard library."""
import os
import struct
import subprocess
import zlib

# A sanitizer finding must not pass for the tool's own statuses 0..3.
ENV = dict(os.environ,
           ASAN_OPTIONS="exitcode=86:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87")


class Checker:
    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def finish(self):
        for failure in self.failures:
            print("FAIL:", failure)
        return 1 if self.failures else 0


class Tool:
    """Runs one program (directly, or through the wine wrapper) and checks its stderr for
    sanitizer reports."""

    def __init__(self, command, checker, timeout=300):
        self.command = command
        self.checker = checker
        self.timeout = timeout

    def run(self, *args, env=None, stdin=None):
        """(exit status, stdout, stderr) as text with "\\n" line ends (a Windows program's text
        output ends its lines with "\\r\\n"); `stdin` (bytes) is fed to standard input."""
        done = self._run(*args, env=env, stdin=stdin)
        return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
                done.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))

    def run_raw(self, *args, env=None, stdin=None):
        """As run, with stdout as the bytes the program wrote."""
        done = self._run(*args, env=env, stdin=stdin)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

    def _run(self, *args, env=None, stdin=None):
        done = subprocess.run([self.command, *args], capture_output=True, timeout=self.timeout,
                              env=dict(ENV, **(env or {})), input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL)
        err = done.stderr.decode("utf-8", "replace")
        self.checker.check("Sanitizer" not in err and "runtime error" not in err
                           and done.returncode not in (86, 87),
                           "%s %s: sanitizer report:\n%s" % (os.path.basename(self.command),
                                                            " ".join(args), err[-4000:]))
        return done


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def i32(data, at):
    return struct.unpack_from("<i", data, at)[0]


def bank_layout(data, bank):
    """Offsets inside bank section `bank` of an unpacked file, read straight from the bytes:
    (section offset, [(entry offset, id, type, size)], [(group entry offset, group, ids)])."""
    start = i32(data, 306 + 4 * bank)
    at = start
    count = i32(data, at)
    at += 4
    entries = []
    for _ in range(count):
        entries.append((at, u16(data, at), data[at + 2], u16(data, at + 3)))
        at += 5 + u16(data, at + 3)
    groups = []
    count = i32(data, at)
    at += 4
    for _ in range(count):
        n = u16(data, at + 4)
        groups.append((at, i32(data, at), [u16(data, at + 6 + 2 * k) for k in range(n)]))
        at += 6 + 2 * n
    return start, entries, groups


def decode_png(blob):
    """(width, height, rows of (r, g, b, a) tuples) of an 8-bit RGB or RGBA PNG."""
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at = 8
    idat = b""
    width = height = colour = None
    while at < len(blob):
        length, kind = struct.unpack_from(">I4s", blob, at)
        chunk = blob[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", chunk)
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if colour == 6 else 3
    stride = width * bpp
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            left = line[x - bpp] if x >= bpp else 0
            up = previous[x]
            corner = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + pred) & 255
        rows.append([tuple(line[i:i + bpp]) + ((255,) if bpp == 3 else ())
                     for i in range(0, stride, bpp)])
        previous = line
    return width, height, rows
