// Whole recordings made through the host interface, each compared byte for byte with the file
// that RecorderModel lays out for the same calls. Every call goes to both: the module through
// the variadic RecordCommand and the model with the same arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "RecorderModel.h"
#include "ReplayDump.h"
#include "platform/System.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/HostItem.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ScratchFolder.h"

namespace yq::conformance {
namespace {

using test::ByteBuilder;
using test::Concat;
using test::HostItem;

// The host's parameter block of type 13, with the compiler's natural alignment (32 bytes).
struct Params13 {
    int32_t a, b, c;
    uint16_t d, e;
    int32_t f, g;
    uint16_t h;
    int32_t i;
};
static_assert(sizeof(Params13) == 32 && offsetof(Params13, h) == 24 && offsetof(Params13, i) == 28);

class RecorderConformance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        platform::SetExecutablePathForTesting(PathIn("game").c_str());
        replay = CreateYqReplayInterface();
        ASSERT_NE(replay, nullptr);
        ASSERT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);
    }

    void TearDown() override {
        if (replay != nullptr) {
            if (replay->GetReplayState() == YQ_STATE_REC_STOPPING) WaitForIdle();
            replay->Release();
        }
        platform::SetExecutablePathForTesting(nullptr);
    }

    std::string PathIn(const std::string& name) const { return folder_ / name; }

    bool WaitForIdle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (replay->GetReplayState() != YQ_STATE_IDLE) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    template <class... A>
    void Rec(int tick, int type, const char* format, A... args) {
        replay->RecordCommand(tick, type, format, args...);
        model.Capture(tick, type, format, {MakeArg(args)...});
    }
    void Option(int option, int value) {
        replay->SetRecordOption(option, value);
        model.SetOption(option, value);
    }
    void Start(const char* text, int value) {
        replay->StartRecord(text, value);
        model.Start(text, value);
        ASSERT_EQ(replay->GetReplayState(), YQ_STATE_RECORDING);
    }
    void Pause() {
        replay->PauseRecord();
        model.Pause();
        ASSERT_EQ(replay->GetReplayState(), YQ_STATE_REC_PAUSED);
    }

    // Stops both, waits for the writer and compares the unpacked file with the model's.
    void StopAndCompare(const std::string& name = "out.yqr") {
        const std::optional<Bytes> expected = model.Stop();
        ASSERT_TRUE(expected.has_value()) << "the scenario stops outside a recording";
        const std::string path = PathIn(name);
        ASSERT_EQ(replay->StopRecord(path.c_str()), 1);
        ASSERT_TRUE(WaitForIdle());
        Bytes packed;
        ASSERT_TRUE(test::ReadFile(path, &packed)) << path;
        Bytes actual;
        std::string error;
        ASSERT_TRUE(test::InflatePacked(packed, &actual, &error)) << error;
        if (actual == *expected) return;
        size_t at = 0;
        while (at < actual.size() && at < expected->size() && actual[at] == (*expected)[at])
            ++at;
        ADD_FAILURE() << "files differ from offset " << at << " (sizes " << actual.size() << " and "
                      << expected->size() << " expected)\n"
                      << FirstDifference(DumpUnpacked(*expected), DumpUnpacked(actual));
    }

    // The listings around their first differing line.
    static std::string FirstDifference(const std::string& expected, const std::string& actual) {
        auto lines = [](const std::string& text) {
            std::vector<std::string> out;
            size_t from = 0;
            for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
                out.push_back(text.substr(from, nl - from));
            return out;
        };
        const auto e = lines(expected), a = lines(actual);
        size_t first = 0;
        while (first < e.size() && first < a.size() && e[first] == a[first])
            ++first;
        std::string report;
        const size_t from = first > 3 ? first - 3 : 0;
        for (const auto* side : {&e, &a}) {
            report += side == &e ? "expected:\n" : "actual:\n";
            for (size_t i = from; i < side->size() && i < first + 6; ++i)
                report += (i == first ? "> " : "  ") + (*side)[i].substr(0, 160) + "\n";
        }
        return report;
    }

    IYQReplay* replay = nullptr;
    RecorderModel model;
    test::ScratchFolder folder_{"yqconf"};
};

TEST_F(RecorderConformance, IdleCallsBuildTheSnapshotThatAStartAtAnOddTickEmits) {
    static const uint8_t list[32] = {9, 8, 7, 6,  5,  4,  3,  2,  1,  0,  1,  2,  3,  4,  5,  6,
                                     7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    const Bytes screen = ByteBuilder().Pattern(40, 3).Get();
    const Bytes other = ByteBuilder().Pattern(18432, 1).Get();
    const char* nul = nullptr;

    Option(12, 1);
    Rec(0, 12, "nups", 1, 0, list, "kept before the reset");
    Option(12, 1);  // empties the list again
    Rec(1, 17, "xyz", 1, 2, 3);
    Rec(1, 17, "xyz", 4, 5, 6);  // replaces
    Rec(2, 17, "xyz", 4, 5, 6);  // equal: stays
    Rec(2, 20, "eb", 7, 0x1FF);
    Rec(3, 21, "xylp", 10, 20, 40, screen.data());
    Rec(4, 21, "xylp", 1, 1, 18432, other.data());  // not a multiple of 3: not kept
    Rec(5, 1, "whnp", 640, 480, 0x12345, "window");
    Rec(5, 1, "whnp", 640, 480, 0x12345, "window");  // kept twice, no comparison
    Rec(6, 1, "wp", 1, nul);
    Rec(6, 12, "nups", 2, 0, list, "menu");
    Rec(7, 12, "nu", 1, 0);  // no items: refused
    Option(12, 0);           // stops keeping, keeps the list
    Rec(7, 12, "nups", 1, 1, list, "not kept");
    Option(1, 0);
    Rec(7, 1, "wp", 3, "not kept either");
    Option(1, 1);
    Option(11, 0);                               // reset by the start
    Rec(8, 21, "xylp", 5, 6, 2, screen.data());  // not a multiple of 3
    Rec(10, 9, "xyz", 1, 2, 3);                  // no handler, but the last tick is 10
    Rec(-4, 17, "xyz", 7, 7, 7);                 // ignored entirely
    Rec(11, 26, "xyz", 7, 7, 7);                 // ignored entirely

    Start("idle snapshot", 77);
    Rec(12, 11, "nupb", 1, 0, list, 0x105);
    Rec(13, 1, "wp", 9, "during");
    Rec(14, 20, "eb", 8, 1);  // listed, not kept
    StopAndCompare();
}

TEST_F(RecorderConformance, LettersAreTakenInOrderUnknownOnesSkippedRepeatedOnesWin) {
    const char* nul = nullptr;
    Start("letters", -5);
    Rec(0, 17, "xqy", 1, 2);
    Rec(0, 17, "xxyz", 1, 2, 3, 4);
    Rec(1, 17, "XYZxyz", 5, 6, 7);
    Rec(1, 17, "", 0);
    Rec(1, 1, "Whnpw", 7, 0x1FFFF, "title", 9);
    Rec(2, 1, "p", nul);
    Rec(2, 1, "pp", "first", "second");
    Rec(2, 20, "bbe", 0x1234, 0x56, -9);
    Rec(2, 20, "e", 0x7FFFFFFF);
    Rec(3, 14, "nnp", 1, 2, "hello");
    Rec(3, 14, "ncxyolzbp", 0x1FF, 3, -1, -2, -3, 0x12345, 0x6789A, -4, "world!");
    Rec(3, 25, "abc");
    Rec(3, 25, nul);
    Rec(4, 25, "");
    Rec(4, 0, "xyz", 1, 2, 3);
    Rec(4, 2, "xyz", 1, 2, 3);
    Rec(5, 10, "xyz", 1, 2, 3);
    Rec(5, 15, "xyz", 1, 2, 3);
    Rec(5, 16, "xyz", 1, 2, 3);
    Rec(5, 18, "xyz", 1, 2, 3);
    Rec(5, 19, "xyz", 1, 2, 3);
    Rec(5, 17, nul);  // a null format records nothing for the types that read it
    Rec(6, 1, nul);
    Rec(-1, 25, "");
    Rec(6, -1, "");
    Rec(6, 26, "");
    StopAndCompare();
}

TEST_F(RecorderConformance, SampledTypesKeepOnlyEveryThirdTickAndGroupTheRest) {
    static const uint8_t list[28] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    const Bytes screen = ByteBuilder().Pattern(64, 9).Get();
    Params13 params{1, -2, 3, 0x1204, 0x3456, -7, 8, 0x9ABC, 0x11223344};
    Start("sampled", 0);
    for (int tick = 0; tick <= 8; ++tick) {
        Rec(tick, 11, "nupb", 1, 1, list, tick);
        Rec(tick, 13, "npls", tick, &params, 6, "label");
        Rec(tick, 14, "nxp", tick % 2, tick, "sprite");
        Rec(tick, 21, "xylp", tick, 0, 64, screen.data());
        Rec(tick, 25, "");
        Rec(tick, 17, "x", tick / 2);
        Rec(tick, 24, "n", tick % 3);
    }
    StopAndCompare();
}

TEST_F(RecorderConformance, DrawListsShareNamesReferencesAndPointsAcrossItems) {
    std::vector<HostItem> items3 = {
        HostItem(3)
            .Point(1, 1, 2, 3)
            .Point(2, -1, 5, -2)
            .Ref(256, 1, 2, 0x0105)
            .Name("bolt")
            .ItemByte(0x1FE)
            .Kind3Value(0x01020304)
            .Noise(),
        HostItem(3)
            .Point(1, -1, 5, -2)
            .Point(2, 1, 2, 3)
            .Ref(256, 1, 2, 0x0005)
            .Name("bolt")
            .ItemByte(2)
            .Kind3Value(-1),
        HostItem(3)
            .Point(1, 16777217, 8388608, 70000)
            .Point(2, 0, 0, -1)
            .Ref(1, 1, 2, 5)
            .Name("menu")
            .ItemByte(3),
    };
    std::vector<HostItem> items4 = {
        HostItem(4)
            .Point(1, 0, 0, 1)
            .Point(2, 1, 2, 3)
            .Ref(7, 0, 0, 0)
            .Name("bolt")
            .ItemByte(9)
            .XY(1, -1, 70000)
            .XY(2, 8388607, -8388608),
        HostItem(4).Point(1, 0, 0, 1).Point(2, 0, 0, 1).Ref(7, 0, 0, 0).Name("arc").XY(1, 3, 4),
    };
    std::vector<HostItem> items5 = {
        HostItem(5)
            .Point(1, 9, 9, 9)
            .Point(2, 1, 2, 3)
            .Point(3, 0, 0, -1)
            .Point(4, 9, 9, 9)
            .Ref(256, 1, 2, 5)
            .Name("bolt")
            .XY(1, 1, 2)
            .XY(2, 3, 4)
            .ItemByte(5),
    };
    std::vector<HostItem> items7 = {
        HostItem(7)
            .Point(1, 4, 4, 4)
            .Point(2, -4, -4, -4)
            .Ref(-1, 255, 0, 0xFFFF)
            .Name("menu")
            .XY(1, -2, -3)
            .Value(1, 11)
            .Value(2, -12)
            .Value(3, 13)
            .Value(4, 0x7FFFFFFF)
            .Value(5, -0x7FFFFFFF),
        HostItem(7).Point(1, 4, 4, 4).Point(2, 4, 4, 4).Ref(0, 0, 0, 0).Name(""),
    };
    HostItem six = HostItem(6)
                       .Point(1, 1, 2, 3)
                       .Point(2, 1, 2, 3)
                       .Ref(256, 1, 2, 5)
                       .Name("bolt")
                       .Kind3Value(7);
    const Bytes list3 = Concat(items3), list4 = Concat(items4), list5 = Concat(items5),
                list7 = Concat(items7), list6 = six.Get();
    const Bytes raw0 = ByteBuilder().Pattern(16 * 3, 40).Get(),
                raw9 = ByteBuilder().Pattern(44, 50).Get(),
                raw2 = ByteBuilder().Pattern(28 * 2, 60).Get();
    const Bytes full0 =
        ByteBuilder().Pattern(16 * 1281, 70).Get();  // 1280 items fill the encoding area exactly

    Start("draw lists", 3);
    Rec(0, 12, "nups", 3, 3, list3.data(), "bolt");
    Rec(0, 12, "inmups", 100, 2, 200, 4, list4.data(), "arc");
    Rec(1, 12, "nups", 1, 5, list5.data(), "zz");
    Rec(1, 12, "nups", 2, 7, list7.data(), "menu");
    Rec(2, 12, "nup", 1, 6, list6.data());
    Rec(2, 12, "nups", 3, 3, list3.data(), "bolt");  // the same command again
    Rec(3, 11, "nupb", 3, 0, raw0.data(), 7);
    Rec(3, 11, "nupb", 1, 9, raw9.data(), 0);
    Rec(3, 11, "nupb", 2, 2, raw2.data(), 1);
    Rec(3, 11, "nupb", 1, 3, list3.data(), 2);
    Rec(4, 12, "nups", 1280, 0, full0.data(), "full");  // the count keeps its low byte
    Rec(4, 12, "nups", 1281, 0, full0.data(), "over");
    Rec(3, 12, "nups", 1, 10, raw0.data(), "kind 10");  // refused: nothing interned
    Rec(3, 12, "nups", 0, 3, list3.data(), "empty");
    Rec(3, 12, "nups", -1, 0, raw0.data(), "negative");
    Rec(3, 12, "nups", 1, 3, static_cast<const uint8_t*>(nullptr), "no items");
    StopAndCompare();
}

TEST_F(RecorderConformance, TextLengthsOfTypes13And14FollowTheLengthLetter) {
    Params13 params{-1, 2, -3, 0xFF01, 0x0102, 5, -6, 0x0180, -2};
    const char* nul = nullptr;
    struct Case {
        const char* format13;
        int c;
        const char* text;
    };
    // c absent, 0, negative, shorter than the text, equal to it; an empty and a null text.
    const Case cases[] = {
        {"nps", 0, "sixchr"},  {"npcs", 0, "sixchr"}, {"npcs", -3, "sixchr"},
        {"npcs", 3, "sixchr"}, {"npcs", 6, "sixchr"}, {"npcs", 2, "abcdef"},
        {"nps", 0, ""},        {"npcs", 4, nul},      {"npc", 0, nul},
    };
    Start("lengths", 1);
    int tick = 0;
    for (const Case& c : cases) {
        if (std::strchr(c.format13, 'c') != nullptr) {
            Rec(tick, 13, c.format13, 1, &params, c.c, c.text);
            Rec(tick, 14, "ncp", 2, c.c, c.text);
        } else {
            Rec(tick, 13, c.format13, 1, &params, c.text);
            Rec(tick, 14, "np", 2, c.text);
        }
        tick += 3;
    }
    Rec(tick, 13, "nlcs", 1, 0x12345, 2, "xyz");  // no parameter block: 24 zero bytes
    StopAndCompare();
}

TEST_F(RecorderConformance, Types22And24ReadOnlyTheFirstLetterAnd23IgnoresTheFormat) {
    const char* nul = nullptr;
    Start("first letters", 2);
    struct Case {
        const char* format;
        bool text;
    };
    const Case cases22[] = {{"b", false}, {"fnvb", true}, {"nfb", false},
                            {"v", false}, {"x", false},   {"", false}};
    int n = 0x101;
    for (const Case& c : cases22) {
        if (c.text)
            Rec(0, 22, c.format, "font");
        else if (c.format[0] != 0)
            Rec(0, 22, c.format, n++);
        else
            Rec(0, 22, c.format);
    }
    const Case cases24[] = {{"b", false}, {"f", true}, {"nb", false}, {"vb", false}};
    for (const Case& c : cases24) {
        if (c.text)
            Rec(1, 24, c.format, "face");
        else
            Rec(1, 24, c.format, n++);
    }
    Rec(2, 23, "", "said");
    Rec(2, 23, "nnn", "said");
    Rec(3, 23, nul, "other");
    Rec(3, 23, "f", nul);
    // Texts of one length sort by their bytes taken as unsigned.
    Rec(4, 23, "", "\xff");
    Rec(4, 23, "", "a");
    Rec(4, 23, "", "\x80z");
    Rec(4, 23, "", "b\x01");
    StopAndCompare();
}

TEST_F(RecorderConformance, PauseKeepsStateCommandsAndTheResumeEmitsTheSnapshotAgain) {
    const Bytes screen = ByteBuilder().Pattern(12, 5).Get();
    Rec(0, 17, "xyz", 1, 1, 1);
    Rec(0, 20, "eb", 1, 1);
    Start("pause", 4);
    Rec(1, 17, "xyz", 2, 2, 2);  // kept also while recording
    Rec(1, 20, "eb", 2, 2);      // not kept while recording
    Rec(2, 1, "wp", 1, "during");
    Pause();
    EXPECT_EQ(replay->StopRecord(PathIn("refused.yqr").c_str()), 0);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_REC_PAUSED);
    Rec(4, 25, "");  // paused: not recorded
    Rec(5, 20, "eb", 3, 3);
    Rec(6, 21, "xylp", 1, 2, 12, screen.data());
    Rec(7, 1, "wp", 2, "paused");
    Rec(8, 17, "xyz", 3, 3, 3);
    Start("ignored while paused", 99);  // resumes: snapshot under group 8
    Rec(9, 25, "");
    Pause();
    Rec(11, 9, "");
    Start("again", 0);  // a second resume, keyed by 11
    StopAndCompare();
}

TEST_F(RecorderConformance, ASecondRecordingHasOnlyItsOwnTextsAndTheSnapshotInternedAnew) {
    std::vector<HostItem> first = {
        HostItem(3).Point(1, 1, 1, 1).Point(2, 2, 2, 2).Ref(1, 2, 3, 4).Name("alpha")};
    std::vector<HostItem> second = {
        HostItem(4).Point(1, 3, 3, 3).Point(2, 1, 1, 1).Ref(1, 2, 3, 4).Name("beta").XY(1, 5, 6)};
    // Kept while idle: each start interns it anew, names, references and points.
    std::vector<HostItem> idle = {
        HostItem(3).Point(1, 7, 7, 7).Point(2, 8, 8, 8).Ref(1, 2, 3, 4).Name("alpha")};
    const Bytes list0 = Concat(idle), list1 = Concat(first), list2 = Concat(second);
    Option(12, 1);
    Rec(0, 17, "xyz", 1, 2, 3);
    Rec(0, 12, "nups", 1, 3, list0.data(), "kept list");
    Start("first", 1);
    Rec(1, 22, "f", "one");
    Rec(1, 12, "nups", 1, 3, list1.data(), "first list");
    StopAndCompare("first.yqr");

    // Idle between the recordings: more kept calls, interned anew at the next start too.
    Option(12, 1);
    Rec(2, 12, "nups", 1, 3, list0.data(), "between");
    Rec(2, 1, "wp", 5, "alpha");
    Start("second", 2);
    Rec(3, 22, "f", "two");
    Rec(3, 22, "f", "one");
    Rec(4, 12, "nups", 1, 4, list2.data(), "second list");
    StopAndCompare("second.yqr");
}

TEST_F(RecorderConformance, CaptureMarkIsSetOnlyByType20SinceTheFileWasCreated) {
    struct Case {
        const char* name;
        int when;  // 0: idle before the start, 1: recording, 2: paused, 3: none
    };
    const Case cases[] = {{"idle", 0}, {"recording", 1}, {"paused", 2}, {"none", 3}};
    int tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rec(tick, 17, "x", tick);
        if (c.when == 0) Rec(tick, 20, "eb", tick, 1);
        Start(c.name, tick);
        if (c.when == 1) Rec(tick + 1, 20, "e", tick);
        if (c.when == 2) {
            Pause();
            Rec(tick + 1, 20, "b", tick);
            Start(c.name, 0);
        }
        StopAndCompare(std::string(c.name) + ".yqr");
        tick += 3;
    }
}

TEST_F(RecorderConformance, SnapshotNeedsKept17AndAddsKept21OnlyAfterKept20) {
    const Bytes screen = ByteBuilder().Pattern(8, 1).Get();
    struct Case {
        const char* name;
        bool with17, with20, with21;
    };
    const Case cases[] = {{"no 17: nothing at all", false, true, true},
                          {"17 and 21: 21 needs 20", true, false, true},
                          {"17, 20 and 21", true, true, true},
                          {"17 and 20", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replay->Release();  // a fresh recorder with an empty snapshot
        replay = CreateYqReplayInterface();
        ASSERT_NE(replay, nullptr);
        model = RecorderModel();
        Rec(3, 1, "wp", 1, "kept one");
        if (c.with20) Rec(3, 20, "eb", 4, 5);
        if (c.with21) Rec(3, 21, "xylp", 6, 7, 8, screen.data());
        if (c.with17) Rec(4, 17, "z", 9);
        Rec(5, 6, "");
        Start(c.name, 0);
        Rec(6, 25, "");
        StopAndCompare();
    }
}

TEST_F(RecorderConformance, OptionsAndControlsOutsideTheirStatesChangeNothing) {
    static const uint8_t list[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    replay->PauseRecord();  // idle: nothing
    model.Pause();
    EXPECT_EQ(replay->StopRecord(PathIn("idle.yqr").c_str()), 0);
    EXPECT_FALSE(model.Stop().has_value());
    Option(12, 1);
    Rec(0, 17, "xyz", 1, 2, 3);
    Rec(0, 12, "nups", 1, 0, list, "kept");
    Option(7, 1);  // unknown option
    Start("options", 5);
    Option(12, 1);  // ignored while recording: the kept list stays
    Option(1, 0);   // ignored while recording: type 1 is still kept
    Rec(1, 1, "wp", 1, "one");
    Rec(3, 11, "nupb", 1, 0, list, 1);
    Option(11, 0);  // takes effect at once
    Rec(6, 11, "nupb", 1, 0, list, 2);
    Rec(7, 12, "nups", 1, 0, list, "recorded, not kept");
    Option(11, 1);
    Rec(9, 11, "nupb", 1, 0, list, 3);
    replay->StartRecord("no effect while recording", 6);
    model.Start("no effect while recording", 6);
    Rec(10, 25, "");
    Pause();
    Option(12, 1);  // paused is not idle either
    Option(1, 0);
    Rec(11, 1, "wp", 2, "two");
    Start("resume", 0);
    StopAndCompare();
}

TEST_F(RecorderConformance, HeaderTextIsKeptUpTo32Bytes) {
    const std::string texts[] = {"", std::string(31, 'a'), std::string(32, 'b'),
                                 std::string(40, 'c') + "tail"};
    int value = -2;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        Start(text.c_str(), value++);
        StopAndCompare();
    }
}

// Recordings of several banks: every distinct command is a new id, so the banks fill after
// exactly 65534 calls each. Draw lists spread over the banks show which point table each bank
// interns into.
TEST_F(RecorderConformance, BanksAndPointTablesFollowOneAnotherInTheFile) {
    // Four banks: point table 0 follows bank 3, point table 1 (banks 4..) comes at the end.
    {
        const int target = 3 * 65534 + 7;
        Start("banks", target);
        for (int i = 0; i < target; ++i) {
            const int tick = i / 64;
            if (i % 4099 == 0) {
                const char* names[] = {"north", "south", "east"};
                const Bytes list = Concat({HostItem(3)
                                               .Point(1, i, 1, 0)
                                               .Point(2, 0, 0, 0)
                                               .Ref(i % 3, 1, 2, 3)
                                               .Name(names[i % 3]),
                                           HostItem(3)
                                               .Point(1, 0, 0, 0)
                                               .Point(2, 5, 5, i % 7)
                                               .Ref(0, 0, 0, 0)
                                               .Name("shared")});
                Rec(tick, 12, "nups", 2, 3, list.data(), names[(i / 3) % 3]);
            } else {
                Rec(tick, 17, "xyz", i, tick, 7);
            }
        }
        StopAndCompare();
    }
}

// Hosts pass their buffers again by the same pointer, changed in place or not: each call must
// give the command (and the ids inside it) that the same bytes give when seen for the first
// time, also after the bank and the point table it was first recorded in were handed over.
TEST_F(RecorderConformance, BuffersPassedAgainByTheSamePointer) {
    Bytes list =
        Concat({HostItem(3).Point(1, 1, 2, 3).Point(2, 4, 5, 6).Ref(9, 1, 2, 3).Name("orc"),
                HostItem(4)
                    .Point(1, 7, 8, 9)
                    .Point(2, 1, 2, 3)
                    .Ref(9, 1, 2, 3)
                    .Name("elf")
                    .XY(1, 5, 6)
                    .XY(2, -7, 8)});
    const size_t second = 172;  // the kind-4 item follows the kind-3 one in the buffer
    Bytes kind4(list.begin() + second, list.end());
    const Bytes copy4 = kind4;
    char layer[16] = "ground";
    char label[16] = "Gold: 100";
    Bytes minimap = ByteBuilder().Pattern(18432, 3).Get();
    int tick = 0;
    auto passAll = [&] {
        Rec(tick, 12, "nups", 1, 3, list.data(), layer);
        Rec(tick, 12, "nups", 1, 4, kind4.data(), layer);
        Rec(tick, 11, "nupb", 1, 4, kind4.data(), 2);
        Rec(tick, 21, "xylp", 1, 2, 18432, minimap.data());
        Rec(tick, 14, "nxyzp", 1, 10, 20, 3, label);
        Rec(tick, 14, "nxyzcp", 1, 10, 40, 3, 4, label);  // its first four bytes
        tick += 3;
    };

    Start("same pointers", 0);
    passAll();
    passAll();     // unchanged
    list[4] ^= 1;  // point 1 of the first item moves
    passAll();
    list[4] ^= 1;  // and back: a command the bank holds, at a pointer that saw another one
    passAll();
    std::strcpy(layer, "groove");  // the text changes in place, its length kept
    passAll();
    kind4[32] = 'a';  // a name changes in place
    passAll();
    kind4 = copy4;
    minimap[18431] ^= 0xFF;  // the minimap's last byte
    passAll();
    label[8] = '1';  // a counter changes in place; its first four bytes stay
    passAll();
    label[0] = 'H';
    passAll();
    // Label calls one after the other at one pointer, each differing from the one before in
    // one thing only.
    Rec(tick, 14, "nxyzp", 1, 10, 20, 3, label);
    label[8] = '7';
    Rec(tick, 14, "nxyzp", 1, 10, 20, 3, label);      // a byte of the text
    Rec(tick, 14, "nxyzp", 1, 10, 20, 4, label);      // z
    Rec(tick, 14, "nxyzcp", 1, 10, 20, 4, 4, label);  // the length
    label[8] = '8';
    Rec(tick, 14, "nxyzcp", 1, 10, 20, 4, 4, label);  // a byte beyond the length: the same
    Rec(tick, 14, "nxyzcp", 1, 10, 20, 4, 5, label);
    Rec(tick, 21, "xylp", 2, 2, 18432, minimap.data());  // another position, same bytes
    Rec(tick, 21, "xylp", 2, 2, 100, minimap.data());    // fewer bytes
    Rec(tick, 11, "nupb", 1, 4, kind4.data(), 3);        // another b
    Rec(tick, 11, "nupb", 1, 3, kind4.data(), 2);        // the same bytes read as another kind
    const Bytes elsewhere = kind4;                       // equal bytes at another pointer
    Rec(tick, 12, "nups", 1, 4, elsewhere.data(), layer);
    tick += 3;
    // Three hand-overs: new banks, and at the third a new point table, each time the calls
    // come again.
    for (int swap = 0; swap < 3; ++swap) {
        for (int i = 0; i < 65534; ++i)
            Rec(tick + i / 512 * 3, 17, "xyz", i, swap, tick);
        tick += 65534 / 512 * 3 + 3;
        passAll();
        passAll();
    }
    StopAndCompare();
}

// More buffers than capture remembers, passed again in a shuffled order, some changed in place
// (and changed back) between passes, texts growing and shrinking: whichever calls are answered
// from what capture remembers and whichever are built anew, each gives the command the same
// bytes give when seen for the first time.
TEST_F(RecorderConformance, ManyBuffersPassedAgainInTurn) {
    std::mt19937 random(11);
    const auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    struct Buffer {
        int type;
        Bytes bytes;
    };
    std::vector<Buffer> buffers;
    const char* texts[] = {"a", "Gold: 100", "Gold: 1000", "a longer label than the others"};
    for (int i = 0; i < 1500; ++i) {
        const int type = i % 5 == 0 ? 12 : (i % 97 == 0 ? 21 : 14);
        Buffer buffer{type, {}};
        if (type == 12) {
            for (int item = 0; item < 1 + i % 3; ++item) {
                const Bytes bytes = HostItem(3)
                                        .Point(1, i, item, 1)
                                        .Point(2, i + 1, item, 1)
                                        .Ref(i % 7, 1, 2, 3)
                                        .Name(i % 2 == 0 ? "orc" : "elf")
                                        .Get();
                buffer.bytes.insert(buffer.bytes.end(), bytes.begin(), bytes.end());
            }
        } else if (type == 21) {
            buffer.bytes = ByteBuilder().Pattern(64 + i, i).Get();
        } else {
            buffer.bytes.assign(48, 0);
            std::strcpy(reinterpret_cast<char*>(buffer.bytes.data()), texts[i % 4]);
        }
        buffers.push_back(std::move(buffer));
    }
    std::vector<size_t> order(buffers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    Start("many buffers", 0);
    for (int pass = 0; pass < 24; ++pass) {
        const int tick = pass * 3;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
            if (uniform(0, 2) == 0) continue;  // not every buffer every time
            Buffer& buffer = buffers[i];
            if (uniform(0, 9) == 0) {
                if (buffer.type == 14) {
                    std::strcpy(reinterpret_cast<char*>(buffer.bytes.data()), texts[uniform(0, 3)]);
                } else {
                    // A byte of a point (list) or of the bytes (minimap) turns, or turns back.
                    buffer.bytes[buffer.type == 12 ? 4 : 10] ^= 1;
                }
            }
            uint8_t* data = buffer.bytes.data();
            if (buffer.type == 12) {
                const int items = static_cast<int>(buffer.bytes.size()) / HostItem::HostSize(3);
                Rec(tick, 12, "nups", items, 3, data, texts[1]);
            } else if (buffer.type == 21) {
                Rec(tick, 21, "xylp", 1, 2, static_cast<int>(buffer.bytes.size()), data);
            } else {
                Rec(tick, 14, "nxyzp", 1, static_cast<int>(i), 20, 3, data);
            }
        }
    }
    StopAndCompare();
}

// A snapshot larger than a bank: the start and the resume swap banks while they emit it.
TEST_F(RecorderConformance, ASnapshotLargerThanABankSpreadsOverBanks) {
    Rec(0, 17, "xyz", 1, 2, 3);
    for (int i = 0; i < 70000; ++i)
        Rec(i / 16, 1, "wh", i, 1);
    Rec(4376, 20, "eb", 5, 6);
    Start("large snapshot", 0);
    Rec(4377, 25, "");
    Pause();
    Rec(4379, 17, "xyz", 4, 5, 6);
    Start("resume", 0);
    Rec(4380, 25, "");
    StopAndCompare();
}

}  // namespace
}  // namespace yq::conformance
