/*
 * Turns an unpacked replay file into a text listing, so that two files can be compared by eye or
 * line by line. The header is read in sequence first, and its offsets then lead to the banks,
 * named references, points and strings. Each section gets its own Cursor, so a damaged one is
 * marked as ending early while the others are still listed.
 */
#include "ReplayDump.h"

#include <cstdio>
#include <sstream>

namespace yq::conformance {
namespace {

// Bounds-checked little-endian cursor; once a read fails every later read fails too.
class Cursor {
  public:
    // Keeps a reference, so the vector must outlive the cursor. An offset equal to the size is
    // accepted, but the first read of a byte fails.
    Cursor(const std::vector<uint8_t>& b, size_t at) : b_(b), at_(at), ok_(at <= b.size()) {}
    bool ok() const { return ok_; }
    // Reads up to 4 bytes. A failed read returns 0 and does not move, so callers can print a whole
    // row and test ok() afterwards.
    uint32_t U(int width) {
        if (!ok_ || at_ + size_t(width) > b_.size()) {
            ok_ = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= uint32_t(b_[at_ + size_t(i)]) << (8 * i);
        at_ += size_t(width);
        return v;
    }
    std::string Hex(size_t n) {
        std::string s;
        if (!ok_ || at_ + n > b_.size()) {
            ok_ = false;
            return s;
        }
        // Room for two digits and the terminator.
        char two[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", b_[at_ + i]);
            s += two;
        }
        at_ += n;
        return s;
    }
    std::string Text(size_t n) {
        if (!ok_ || at_ + n > b_.size()) {
            ok_ = false;
            return {};
        }
        std::string s(b_.begin() + long(at_), b_.begin() + long(at_ + n));
        at_ += n;
        return s;
    }

  private:
    const std::vector<uint8_t>& b_;
    size_t at_;
    bool ok_;
};

// Counts are capped so that a damaged file cannot make the listing huge.
constexpr uint32_t kMaxListed = 70000;

}  // namespace

std::string DumpUnpacked(const std::vector<uint8_t>& file) {
    std::ostringstream s;
    s << "size " << file.size() << "\n";
    // The header fields below add up to exactly 1104 bytes, so past this check none of the header
    // reads can fail.
    if (file.size() < 1104) {
        s << "short header\n";
        return s.str();
    }
    Cursor h(file, 0);
    // Relies on C++17 evaluating << operands from left to right; otherwise the two reads could
    // swap. The model's magic prints as 59515200.
    s << "magic " << h.Hex(4) << " version " << h.U(1) << "\n";
    s << "text " << h.Hex(32) << "\n";
    s << "value " << int32_t(h.U(4)) << " bankCount " << h.U(1) << "\n";
    const uint32_t refs = h.U(4);
    s << "namedRefOffset " << refs << "\n";
    std::vector<uint32_t> points(64);
    for (auto& p : points)
        p = h.U(4);
    const uint32_t strings = h.U(4);
    std::vector<uint32_t> banks(128);
    for (auto& b : banks)
        b = h.U(4);
    for (size_t k = 0; k < 64; ++k)
        if (points[k] != 0) s << "pointOffsets[" << k << "] " << points[k] << "\n";
    s << "stringOffset " << strings << "\n";
    for (size_t n = 0; n < 128; ++n)
        if (banks[n] != 0) s << "bankOffsets[" << n << "] " << banks[n] << "\n";
    // Starts at 818, so the model's capture mark at 823 is the sixth pair of digits.
    s << "v14 area " << h.Hex(286) << "\n";

    // Bank numbers start at 1; slot 0 is printed above if set, but not followed.
    for (size_t n = 1; n < 128; ++n) {
        if (banks[n] == 0) continue;
        Cursor c(file, banks[n]);
        const uint32_t count = c.U(4);
        s << "bank " << n << ": " << count << " commands\n";
        // The cap lies above the 65535 values a 2-byte id can take, so it cuts off only counts
        // that cannot be real.
        for (uint32_t i = 0; i < count && i < kMaxListed && c.ok(); ++i) {
            const uint32_t id = c.U(2), type = c.U(1), size = c.U(2);
            s << "  id " << id << " type " << type << " size " << size << " block " << c.Hex(size)
              << "\n";
        }
        // Reads as 0 if the commands ran past the end, which skips the groups.
        const uint32_t groups = c.U(4);
        s << "  " << groups << " groups\n";
        for (uint32_t i = 0; i < groups && i < kMaxListed && c.ok(); ++i) {
            const int32_t group = int32_t(c.U(4));
            const uint32_t ids = c.U(2);
            s << "  group " << group << ":";
            // The count has 2 bytes and needs no further cap.
            for (uint32_t j = 0; j < ids && c.ok(); ++j)
                s << " " << c.U(2);
            s << "\n";
        }
        if (!c.ok()) s << "  (bank ends early)\n";
    }
    // An offset of zero means the section is absent.
    if (refs != 0) {
        Cursor c(file, refs);
        const uint32_t count = c.U(4);
        s << "named refs: " << count << "\n";
        for (uint32_t i = 0; i < count && i < kMaxListed && c.ok(); ++i) {
            const uint32_t id = c.U(2);
            s << "  id " << id << " " << c.Hex(9) << "\n";
        }
        if (!c.ok()) s << "  (ends early)\n";
    }
    for (size_t k = 0; k < 64; ++k) {
        if (points[k] == 0) continue;
        Cursor c(file, points[k]);
        const uint32_t count = c.U(4);
        s << "points " << k << ": " << count << "\n";
        for (uint32_t i = 0; i < count && i < kMaxListed && c.ok(); ++i) {
            const uint32_t id = c.U(2);
            s << "  id " << id << " " << c.Hex(8) << "\n";
        }
        if (!c.ok()) s << "  (ends early)\n";
    }
    if (strings != 0) {
        Cursor c(file, strings);
        const uint32_t count = c.U(4);
        s << "strings: " << count << "\n";
        for (uint32_t i = 0; i < count && i < kMaxListed && c.ok(); ++i) {
            const uint32_t id = c.U(2), length = c.U(2);
            // Printed raw, so quotes or line breaks inside a text appear unescaped.
            s << "  id " << id << " \"" << c.Text(length) << "\"\n";
        }
        if (!c.ok()) s << "  (ends early)\n";
    }
    return s.str();
}

}  // namespace yq::conformance
