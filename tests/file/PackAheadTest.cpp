// Packing a file while it grows: whatever was deflated ahead and whenever, the packed bytes are
// those of packing the finished file whole; an independent inflater reads them; every failure
// of the side file ends in the whole-file pack and leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file/KRepPackAhead.h"
#include "file/KRepProgress.h"
#include "file/KYQRFile.h"
#include "tests/support/Files.h"
#include "tests/support/SampleBytes.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

constexpr int kHeader = 1104;

// A recording's file as the writer makes it: a zeroed header, sections appended (after each,
// `ahead` may deflate up to `budget` bytes), and the header written last.
class GrowingFile {
  public:
    GrowingFile(const test::ScratchFolder& dir, const std::string& name)
        : path(dir / name), bytes(kHeader, 0) {
        EXPECT_EQ(file.Open(path.c_str(), "w+b"), 1);
        EXPECT_EQ(file.Write(bytes.data(), kHeader, 1), 1);
    }
    void Append(size_t n, KRepPackAhead* ahead, int budget) {
        const std::vector<uint8_t> section =
            test::MixedBytes(n, static_cast<uint32_t>(bytes.size()));
        ASSERT_EQ(file.Seek(0, 2), 1);
        ASSERT_EQ(file.Write(section.data(), static_cast<int>(n), 1), 1);
        bytes.insert(bytes.end(), section.begin(), section.end());
        if (ahead != nullptr && budget > 0) ahead->Advance(&file, budget);
    }
    void WriteHeader() {
        const std::vector<uint8_t> header = test::MixedBytes(kHeader, 7);
        ASSERT_EQ(file.Seek(0, 0), 1);
        ASSERT_EQ(file.Write(header.data(), kHeader, 1), 1);
        std::copy(header.begin(), header.end(), bytes.begin());
        ASSERT_EQ(file.Flush(), 1);
    }

    std::string path;
    KYQRFile file;
    std::vector<uint8_t> bytes;  // what the file holds
};

std::vector<uint8_t> PackedWhole(const test::ScratchFolder& dir,
                                 const std::vector<uint8_t>& bytes) {
    const std::string source = dir / "whole.rep";
    EXPECT_TRUE(test::WriteFile(source, bytes));
    KYQRFile file;
    EXPECT_EQ(file.Open(source.c_str(), "rb"), 1);
    EXPECT_GT(file.Pack((dir / "whole.yqr").c_str()), 0);
    return test::ReadFile(dir / "whole.yqr");
}

std::vector<uint8_t> Unpacked(const test::ScratchFolder& dir, const std::string& packed) {
    KYQRFile out;
    EXPECT_EQ(out.Open((dir / "unpacked.rep").c_str(), "w+b"), 1);
    out.Unpack(packed.c_str());
    EXPECT_EQ(out.Close(), 1);
    return test::ReadFile(dir / "unpacked.rep");
}

std::vector<std::string> Entries(const test::ScratchFolder& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PackAhead, AnyDeflatingAheadGivesTheBytesOfTheWholeFilePack) {
    constexpr size_t kSegment = KRepProgress::kSegmentBytes;
    struct Case {
        const char* name;
        std::vector<size_t> sections;
        int budget;           // what the writer deflates after each section; 0: nothing ahead
        int lastBudget = -1;  // after the last section instead (-1: budget)
    };
    const std::vector<Case> cases = {
        {"nothing deflated ahead", {50000, 70000}, 0},
        {"a piece at a time, sizes off the piece bounds", {40000, 1, 32768, 100000, 3}, 32768},
        {"everything whole as it comes", {40000, 1, 32768, 100000, 3}, 1 << 20},
        {"a budget below one piece still deflates one", {70000, 70000}, 1},
        {"sections of whole pieces", {3 * 32768, 32768}, 1 << 20},
        {"the header alone", {}, 1 << 20},
        // Backlogs of whole segments, left at the stop for the helpers.
        {"several segments, nothing ahead", {3 * kSegment + 5000, 2 * kSegment}, 0},
        {"segments deflated ahead in part", {kSegment + 7, kSegment, 3 * kSegment}, 256 * 1024},
        {"ahead to a segment's end exactly, then segments",
         {kSegment, 3 * kSegment + 9},
         1 << 30,
         0},
        {"every segment deflated ahead", {2 * kSegment + 100, kSegment}, 1 << 30},
    };
    for (const Case& c : cases) {
        for (int helpers : {0, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", helpers " + std::to_string(helpers));
            test::ScratchFolder dir;
            GrowingFile growing(dir, "rec.yqr");
            KRepPackAhead ahead;
            ahead.SetHelpers(helpers);
            ASSERT_TRUE(ahead.Begin(growing.path.c_str()));
            EXPECT_TRUE(test::FileExists(growing.path + ".z"));
            for (size_t i = 0; i < c.sections.size(); ++i) {
                const bool last = i + 1 == c.sections.size();
                growing.Append(c.sections[i], &ahead,
                               last && c.lastBudget >= 0 ? c.lastBudget : c.budget);
            }
            growing.WriteHeader();
            const std::string packed = dir / "ahead.yqr";
            ASSERT_GT(growing.file.Pack(packed.c_str(), &ahead), 0);
            ahead.End();
            EXPECT_FALSE(test::FileExists(growing.path + ".z"));
            EXPECT_EQ(test::ReadFile(packed), PackedWhole(dir, growing.bytes));
            EXPECT_EQ(Unpacked(dir, packed), growing.bytes);
        }
    }
}

// The stop deflates at the fast level what the match left undeflated beyond the fast backlog
// (2 segments here). Every packer (the side file on the writer's thread, the helpers' own
// streams) writes the same bytes for the same levels, and the file inflates to the same bytes.
TEST(PackAhead, AStopFarBehindDeflatesTheOlderBacklogFastAndUnpacksTheSame) {
    constexpr size_t kSegment = KRepProgress::kSegmentBytes;
    struct Case {
        const char* name;
        std::vector<size_t> sections;
        int budget;               // deflated ahead after each section but the last
        bool fast;                // whether any segment is deflated at the fast level
        int lastBudget;           // after the last section
        bool matchEnded = false;  // the writer says where the match ended, before the last one
    };
    const std::vector<Case> cases = {
        {"kept up: a whole-file pack",
         {kSegment + 5, kSegment, 3 * kSegment},
         1 << 30,
         false,
         1 << 30},
        {"the last bank written at the stop is not the match's backlog",
         {kSegment, 5 * kSegment},
         1 << 30,
         false,
         0},
        {"a segment starting the fast backlog before the end",
         {kSegment, 2 * kSegment},
         0,
         false,
         1},
        {"a byte more", {kSegment, 2 * kSegment + 1}, 0, true, 1},
        {"far behind, then a last bank",
         {kSegment, kSegment, 3 * kSegment, 2 * kSegment},
         kSegment / 4,
         true,
         0},
        {"nothing deflated while the match ran, then a last bank",
         {kSegment, 3 * kSegment, kSegment},
         0,
         true,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder dir;
        std::vector<uint8_t> packedBy[2];
        std::vector<uint8_t> unpacked;
        for (int helpers : {0, 4}) {
            SCOPED_TRACE("helpers " + std::to_string(helpers));
            GrowingFile growing(dir, "rec" + std::to_string(helpers) + ".yqr");
            KRepPackAhead ahead;
            ahead.SetHelpers(helpers);
            ahead.SetFastBacklog(2 * kSegment);
            ASSERT_TRUE(ahead.Begin(growing.path.c_str()));
            for (size_t i = 0; i < c.sections.size(); ++i) {
                const bool last = i + 1 == c.sections.size();
                if (last && c.matchEnded) ahead.MatchEnded(growing.file.Size());
                growing.Append(c.sections[i], &ahead, last ? c.lastBudget : c.budget);
            }
            growing.WriteHeader();
            const std::string packed = dir / "ahead.yqr";
            ASSERT_GT(growing.file.Pack(packed.c_str(), &ahead), 0);
            packedBy[helpers == 0 ? 0 : 1] = test::ReadFile(packed);
            EXPECT_EQ(Unpacked(dir, packed), growing.bytes);
            unpacked = growing.bytes;
        }
        EXPECT_EQ(packedBy[0], packedBy[1]);
        const std::vector<uint8_t> whole = PackedWhole(dir, unpacked);
        if (c.fast) {
            EXPECT_GT(packedBy[0].size(), whole.size());
        } else {
            EXPECT_EQ(packedBy[0], whole);
        }
    }
}

TEST(PackAhead, IndependentInflaterReadsTheJoinedRuns) {
    // Kept up, and far behind at the stop with runs at the fast level.
    for (int64_t fastBacklog : {KRepPackAhead::kFastBacklogBytes, int64_t{0}}) {
        SCOPED_TRACE("fast backlog " + std::to_string(fastBacklog));
        test::ScratchFolder dir;
        GrowingFile growing(dir, "rec.yqr");
        KRepPackAhead ahead;
        ahead.SetFastBacklog(fastBacklog);
        ASSERT_TRUE(ahead.Begin(growing.path.c_str()));
        for (size_t n : {size_t{90000}, size_t{5}, size_t{200000}, size_t{3} << 20})
            growing.Append(n, &ahead, 65536);
        growing.WriteHeader();
        const std::string packed = dir / "ahead.yqr";
        ASSERT_GT(growing.file.Pack(packed.c_str(), &ahead), 0);
        ASSERT_TRUE(test::WriteFile(dir / "expected", growing.bytes));
        const std::string command = "python3 '" YQ_SOURCE_DIR "/tests/file/inflate_check.py' '" +
                                    packed + "' '" + (dir / "expected") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(PackAhead, FailuresFallBackToTheWholeFileAndLeaveNothingBehind) {
    // A side file of that name exists already: it is never touched, nothing is deflated ahead.
    {
        test::ScratchFolder dir;
        GrowingFile growing(dir, "rec.yqr");
        ASSERT_TRUE(test::WriteFile(growing.path + ".z", {1, 2, 3}));
        KRepPackAhead ahead;
        EXPECT_FALSE(ahead.Begin(growing.path.c_str()));
        EXPECT_FALSE(ahead.Usable());
        growing.Append(100000, &ahead, 1 << 20);
        growing.WriteHeader();
        ASSERT_GT(growing.file.Pack((dir / "out.yqr").c_str(), &ahead), 0);
        EXPECT_EQ(test::ReadFile(growing.path + ".z"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(test::ReadFile(dir / "out.yqr"), PackedWhole(dir, growing.bytes));
    }
    // The file shrinks below what was deflated (it was not appended only): the stop packs the
    // file as it is, and neither the side file nor a partial packed file stays.
    {
        test::ScratchFolder dir;
        GrowingFile growing(dir, "rec.yqr");
        KRepPackAhead ahead;
        ASSERT_TRUE(ahead.Begin(growing.path.c_str()));
        growing.Append(200000, &ahead, 1 << 20);
        ASSERT_EQ(growing.file.Flush(), 1);
        std::filesystem::resize_file(growing.path, 50000);
        growing.bytes.resize(50000);
        growing.WriteHeader();
        ASSERT_GT(growing.file.Pack((dir / "out.yqr").c_str(), &ahead), 0);
        EXPECT_FALSE(ahead.Usable());
        EXPECT_EQ(test::ReadFile(dir / "out.yqr"), PackedWhole(dir, growing.bytes));
        EXPECT_EQ(Entries(dir),
                  (std::vector<std::string>{"out.yqr", "rec.yqr", "whole.rep", "whole.yqr"}));
    }
    // No temporary path.
    KRepPackAhead none;
    EXPECT_FALSE(none.Begin(nullptr));
    EXPECT_FALSE(none.Begin(""));
    EXPECT_FALSE(none.Advance(nullptr, 1 << 20));
}

}  // namespace
}  // namespace yq
