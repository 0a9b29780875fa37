// Seeking through the shared module as a host loads it: sessions of every command type are
// recorded through the facade (draw lists whose names leave stale bytes in the buffer, pauses,
// the snapshot with type-1 and type-12 lists), then played from the start once, call by call and
// group by group, and then sought into in the same playback: after a seek to group g the host
// must receive the catch-up and then exactly the calls the playback from the start made for g,
// draw-list bytes included, and a resumed playback goes on as that playback did.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "file/KYQRFile.h"
#include "hostkit/LoadedModule.h"
#include "hostkit/ReplayCallFormat.h"
#include "hostkit/ReplayCheckingHost.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "tests/support/RandomDrawItem.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yqhost::ReplayCallFormat;
using Calls = std::vector<std::string>;

struct SessionShape {
    const char* what;
    uint32_t seed;
    int ticks;
    int fillers;  // extra distinct cameras per tick, to fill banks
    int pauses;
    int seeks;  // 0: every group, in a random order
};

// A random 2D session sent straight to the module. The first ticks hold no draw list or text,
// so the lead-in plays whole groups before it stops; names of 1 to 60 characters leave the
// tails of longer names in the buffer's name fields.
class SeekSession {
  public:
    SeekSession(IYQReplay* replay, uint32_t seed) : replay_(replay), rng_(seed) {
        for (int i = 0; i < 48; ++i)
            names_.push_back(std::string(static_cast<size_t>(Uniform(1, 60)), 'a' + i % 26));
        items_.resize(255 * 212);
        minimap_.resize(18432);
    }

    void Run(const SessionShape& shape) {
        // Kept by the snapshot: the camera, the mode, the minimap, resources and named lists.
        replay_->SetRecordOption(12, 1);
        int tick = Uniform(0, 5);
        replay_->RecordCommand(tick, 17, "xyz", 5, 6, 1);
        replay_->RecordCommand(tick, 20, "eb", 2, 1);
        Minimap(tick - tick % 3);
        replay_->RecordCommand(tick, 1, "whnp", 3, 4, 5, Name());
        List(tick, true);
        replay_->StartRecord("seek", static_cast<int>(shape.seed));

        std::vector<std::pair<int, int>> pauses;
        for (int i = 0; i < shape.pauses; ++i) {
            const int from = Uniform(20, shape.ticks - 1);
            pauses.push_back({from, from + Uniform(10, 200)});
        }
        bool paused = false;
        for (int step = 0; step < shape.ticks; ++step) {
            tick += Chance(0.05) ? Uniform(2, 7) : 1;
            bool inPause = false;
            for (const auto& [from, to] : pauses)
                inPause = inPause || (step >= from && step < to);
            if (inPause && !paused) replay_->PauseRecord();
            if (!inPause && paused) replay_->StartRecord("resume", 0);
            paused = inPause;
            Tick(tick, step < 9, shape.fillers);
        }
        if (paused) replay_->StartRecord("resume", 0);
    }

  private:
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    const char* Name() { return names_[static_cast<size_t>(Uniform(0, 47))].c_str(); }

    void Minimap(int tick) {
        for (int i = 0; i < 64; ++i)
            minimap_[static_cast<size_t>(Uniform(0, 18431))] = static_cast<uint8_t>(i);
        replay_->RecordCommand(tick, 21, "xylp", Uniform(0, 100), Uniform(0, 100), 18432,
                               minimap_.data());
    }

    void Item(uint8_t* item, int kind) {
        yq::test::FillRandomDrawItem(
            item, kind, Name(), [this](int lo, int hi) { return Uniform(lo, hi); },
            [this](double p) { return Chance(p); });
    }

    void List(int tick, bool named) {
        const int kind = Uniform(0, 9);
        const int count = Uniform(1, Chance(0.03) ? 120 : 8);
        const int size = ReplayCallFormat::ItemSize(kind);
        for (int i = 0; i < count; ++i)
            Item(items_.data() + i * size, kind);
        if (named)
            replay_->RecordCommand(tick, 12, "inumps", 7, count, kind, 9, items_.data(), Name());
        else
            replay_->RecordCommand(tick, 11, "nupb", count, kind, items_.data(), Uniform(0, 2));
    }

    void Tick(int tick, bool opening, int fillers) {
        replay_->RecordCommand(tick, 17, "xyz", tick % 50, Uniform(0, 1), 0);
        for (int i = 0; i < fillers; ++i)
            replay_->RecordCommand(tick, 17, "xyz", tick, i, Uniform(0, 1 << 20));
        const int commands = Uniform(1, 5);
        for (int c = 0; c < commands; ++c) {
            switch (Uniform(0, 12)) {
                case 0:
                case 1:
                    if (!opening) List(tick, false);
                    break;
                case 2:
                    List(tick, true);
                    break;
                case 3: {
                    if (opening) break;
                    YQRepParams13 params;
                    std::memset(&params, 0, sizeof params);
                    params.a = Uniform(-5, 5);
                    params.d = static_cast<unsigned short>(Uniform(0, 255));
                    replay_->RecordCommand(tick, 13, "npcls", Uniform(0, 300), &params, 0,
                                           Uniform(0, 9), Name());
                    break;
                }
                case 4:
                    if (!opening)
                        replay_->RecordCommand(tick, 14, "ncxyolzbp", Uniform(0, 3), 0,
                                               Uniform(-100, 100), tick, 0, Uniform(0, 9),
                                               Uniform(-40, 40), Uniform(0, 3), Name());
                    break;
                case 5:
                    if (Chance(0.3)) Minimap(tick);
                    break;
                case 6:
                    replay_->RecordCommand(tick, 20, "eb", Uniform(0, 5), Uniform(0, 3));
                    break;
                case 7:
                    replay_->RecordCommand(tick, 22, "n", Uniform(-3, 300));
                    break;
                case 8:
                    replay_->RecordCommand(tick, 23, "", Name());
                    break;
                case 9:
                    replay_->RecordCommand(tick, 24, "f", Name());
                    break;
                case 10:
                    replay_->RecordCommand(tick, 25, "");
                    break;
                case 11:
                    replay_->RecordCommand(tick, 1, "whnp", Uniform(0, 9), 2, Uniform(0, 900),
                                           Name());
                    break;
                default:
                    replay_->RecordCommand(tick, 17, "xyz", -tick, 7, 7);
                    break;
            }
        }
    }

    IYQReplay* replay_;
    std::mt19937 rng_;
    std::vector<std::string> names_;
    std::vector<uint8_t> items_;
    std::vector<uint8_t> minimap_;
};

// The frame groups as the file holds them, read with the module's reader: every group's tick
// and how many ids it lists (each makes one host call when both hosts are set).
struct FileGroups {
    std::vector<int> ticks;
    std::vector<size_t> sizes;
    int banks = 0;
};

FileGroups ReadGroups(const std::string& packed, const std::string& unpacked) {
    FileGroups groups;
    yq::KYQRFile file;
    if (file.Open(unpacked.c_str(), "w+b") != 1 || file.Unpack(packed.c_str()) <= 0) return groups;
    file.ReadHeader();
    groups.banks = file.HeaderCopy().BankCount();
    for (int bank = 1; bank <= groups.banks; ++bank) {
        yq::KRepCommandDict commands;
        yq::KRepFrameMap frames;
        file.ReadBank(&commands, &frames, static_cast<uint8_t>(bank));
        for (auto group = frames.begin(); group != frames.end(); ++group) {
            groups.ticks.push_back(group->first);
            groups.sizes.push_back(group->second.size());
        }
    }
    file.Close();
    return groups;
}

// "" when equal; otherwise where two call lists part, with both sides.
std::string Difference(const Calls& actual, const Calls& expected) {
    for (size_t i = 0; i < actual.size() || i < expected.size(); ++i) {
        const std::string a = i < actual.size() ? actual[i] : "(none)";
        const std::string e = i < expected.size() ? expected[i] : "(none)";
        if (a != e)
            return ReplayCallFormat::Cat(
                "call ", std::to_string(i), " of ", std::to_string(actual.size()), " (expected ",
                std::to_string(expected.size()), "): ", a, "\n  expected: ", e);
    }
    return "";
}

bool StartsWith(const std::string& call, const char* prefix) {
    return call.rfind(prefix, 0) == 0;
}

// The playback from the start, group by group: `groups[g]` the calls of group g played whole
// (by the lead-in for the groups before its stop, by PlayFrame from there on).
// `again[g]` the calls of group g played once more while paused (from the lead-in's stop on).
struct FromStart {
    Calls leadIn;
    std::vector<Calls> groups;
    std::vector<Calls> again;

    // The catch-up of a seek to g, taken from the calls the playback from the start made: the
    // last camera before g, the lead-in's resources and named lists, the last mode and minimap
    // before g; then group g.
    Calls AfterSeek(int g) const {
        Calls calls;
        auto latest = [&](const char* prefix) {
            for (int before = g - 1; before >= 0; --before)
                for (auto call = groups[before].rbegin(); call != groups[before].rend(); ++call)
                    if (StartsWith(*call, prefix)) return calls.push_back(*call);
        };
        latest("OnCommand17 ");
        for (const std::string& call : leadIn)
            if (StartsWith(call, "OnCommand1 ") || StartsWith(call, "OnCommand12 "))
                calls.push_back(call);
        latest("OnCommand20 ");
        latest("OnCommand21 ");
        calls.insert(calls.end(), groups[g].begin(), groups[g].end());
        return calls;
    }
};

class Seek : public ::testing::TestWithParam<SessionShape> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Loaded()) << YQ_MODULE_PATH << ": " << module_.Error();
        replay_ = module_.Create()();
        ASSERT_NE(replay_, nullptr);
    }
    void TearDown() override {
        if (replay_ != nullptr) {
            replay_->SetDrawHost(nullptr);
            replay_->Release();
        }
        module_.Close();
    }

    bool WaitForState(int state, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (replay_->GetReplayState() != state) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // PlayFrame until a call plays something (while the target is not ready each call returns
    // true and plays nothing); a guard against a seek that never becomes ready.
    // `lastResult_` is what the call that played returned.
    Calls PlayUntilCalls() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            lastResult_ = replay_->PlayFrame();
            Calls calls = host_.Take();
            if (!calls.empty() || std::chrono::steady_clock::now() > deadline) return calls;
            EXPECT_TRUE(lastResult_) << "a PlayFrame that plays nothing while the seek is pending";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    yqhost::LoadedModule module_{YQ_MODULE_PATH};
    IYQReplay* replay_ = nullptr;
    // Draw lists written with a digest of every byte of their items, stale ones included.
    yqhost::ReplayCheckingHost host_{yqhost::ReplayCheckingHost::kItemBytes};
    bool lastResult_ = false;
    yq::test::ScratchFolder folder_{"yq-seek"};
};

TEST_P(Seek, EverySoughtGroupPlaysAsFromTheStart) {
    const SessionShape& shape = GetParam();
    SCOPED_TRACE(::testing::Message() << shape.what << ", seed " << shape.seed);
    SeekSession session(replay_, shape.seed);
    session.Run(shape);
    const std::string path = folder_ / "session.yqr";
    ASSERT_EQ(replay_->StopRecord(path.c_str()), 1);
    ASSERT_TRUE(WaitForState(YQ_STATE_IDLE, 120));
    const FileGroups file = ReadGroups(path, folder_ / "session.rep");
    const int count = static_cast<int>(file.ticks.size());
    ASSERT_GT(count, 2);
    if (shape.fillers > 0) {
        ASSERT_GE(file.banks, 5) << "the session should reach point table 1";
    }

    EXPECT_EQ(replay_->GetGroupCount(), -1);
    EXPECT_EQ(replay_->SeekToGroup(0), 0);
    replay_->SetDrawHost(&host_);
    replay_->SetAuxHost(&host_);
    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(YQ_STATE_PLAYING, 120));

    // The numbering: every group of every bank in playing order, keyed by its tick.
    ASSERT_EQ(replay_->GetGroupCount(), count);
    for (int g = 0; g < count; ++g)
        ASSERT_EQ(replay_->GetGroupTick(g), file.ticks[g]) << "group " << g;
    for (int outside : {-1, count, count + 1000})
        EXPECT_EQ(replay_->GetGroupTick(outside), -1);

    // The playback from the start. The lead-in's calls are split by the groups' sizes: the
    // groups before its stop group played whole, then the first part of the stop group.
    FromStart reference;
    reference.leadIn = host_.Take();
    reference.groups.resize(static_cast<size_t>(count));
    reference.again.resize(static_cast<size_t>(count));
    const int stop = replay_->GetGroupIndex();
    ASSERT_GT(stop, 0) << "the session should open with groups the lead-in plays whole";
    size_t at = 0;
    for (int g = 0; g < stop; ++g) {
        ASSERT_LE(at + file.sizes[g], reference.leadIn.size());
        reference.groups[g].assign(
            reference.leadIn.begin() + static_cast<long>(at),
            reference.leadIn.begin() + static_cast<long>(at + file.sizes[g]));
        at += file.sizes[g];
    }
    int lists = 0;
    for (const std::string& call : reference.leadIn)
        lists += StartsWith(call, "OnCommand12 ") ? 1 : 0;
    ASSERT_GT(lists, 0) << "the snapshot should hold named lists";
    // Every group from the lead-in's stop on is played paused, twice, then once more resumed:
    // a group played again is handed the bytes its own lists left in the buffer. Its lists
    // write the same bytes each time, so the playback goes on as one that never paused, and
    // the third play is the second again. The last group stays paused for the seeks.
    for (int g = stop; g < count; ++g) {
        ASSERT_EQ(replay_->GetGroupIndex(), g);
        replay_->PausePlay();
        ASSERT_TRUE(replay_->PlayFrame());
        reference.groups[g] = host_.Take();
        ASSERT_EQ(reference.groups[g].size(), file.sizes[g]) << "group " << g;
        ASSERT_TRUE(replay_->PlayFrame());
        reference.again[g] = host_.Take();
        if (g == count - 1) break;
        replay_->ResumePlay();
        ASSERT_TRUE(replay_->PlayFrame());
        ASSERT_EQ(Difference(host_.Take(), reference.again[g]), "") << "group " << g;
    }

    std::mt19937 rng(shape.seed ^ 0x5eedu);
    std::vector<int> targets;
    if (shape.seeks == 0) {
        for (int g = 0; g < count; ++g)
            targets.push_back(g);
        std::shuffle(targets.begin(), targets.end(), rng);
    } else {
        for (int i = 0; i < shape.seeks; ++i)
            targets.push_back(static_cast<int>(rng() % static_cast<uint32_t>(count)));
        // The ends and both sides of every bank boundary are sought too.
        targets.push_back(0);
        targets.push_back(count - 1);
        targets.push_back(stop);
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const int g = targets[i];
        SCOPED_TRACE(::testing::Message() << "seek " << i << " to group " << g);
        if (i % 7 == 3) {
            // A seek replaced by another before anything played: only the second counts.
            ASSERT_EQ(replay_->SeekToGroup(static_cast<int>(rng() % static_cast<uint32_t>(count))),
                      1);
        }
        ASSERT_EQ(replay_->SeekToGroup(g), 1);
        EXPECT_EQ(replay_->GetGroupIndex(), g);
        ASSERT_EQ(Difference(PlayUntilCalls(), reference.AfterSeek(g)), "");
        ASSERT_TRUE(lastResult_);
        // Paused: the group plays again, without a catch-up, as a paused playback plays it.
        // The lead-in played the groups before its stop only once: a third play must repeat
        // the second there.
        ASSERT_TRUE(replay_->PlayFrame());
        const Calls again = host_.Take();
        if (g >= stop) {
            ASSERT_EQ(Difference(again, reference.again[g]), "");
        } else {
            ASSERT_TRUE(replay_->PlayFrame());
            ASSERT_EQ(Difference(host_.Take(), again), "");
        }
        ASSERT_EQ(replay_->GetGroupIndex(), g);
        if (i % 5 == 1 && g >= stop && g + 3 < count) {
            // Resumed, the playback goes on from the target as it did from the start.
            replay_->ResumePlay();
            ASSERT_TRUE(replay_->PlayFrame());
            ASSERT_EQ(Difference(host_.Take(), reference.again[g]), "");
            for (int next = g + 1; next < g + 3; ++next) {
                ASSERT_TRUE(replay_->PlayFrame());
                ASSERT_EQ(Difference(host_.Take(), reference.groups[next]), "") << "group " << next;
            }
            replay_->PausePlay();
            ASSERT_EQ(replay_->GetGroupIndex(), g + 3);
        }
    }
    EXPECT_EQ(replay_->SeekToGroup(-1), 0);
    EXPECT_EQ(replay_->SeekToGroup(count), 0);

    // A stop while a seek is pending ends the playback at the next PlayFrame.
    ASSERT_EQ(replay_->SeekToGroup(count / 2), 1);
    replay_->StopPlay();
    EXPECT_FALSE(replay_->PlayFrame());
    EXPECT_EQ(replay_->GetReplayState(), YQ_STATE_IDLE);
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_STOPPED);
    EXPECT_EQ(replay_->GetGroupCount(), -1);
    EXPECT_EQ(replay_->GetGroupIndex(), -1);
    EXPECT_EQ(replay_->SeekToGroup(0), 0);
    EXPECT_TRUE(host_.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Sessions, Seek,
                         ::testing::Values(SessionShape{"one bank, every group", 11, 300, 0, 2, 0},
                                           SessionShape{"six banks", 12, 9000, 40, 3, 300}),
                         [](const ::testing::TestParamInfo<SessionShape>& shapeInfo) {
                             return ReplayCallFormat::Cat("seed",
                                                          std::to_string(shapeInfo.param.seed));
                         });

// Release while a seek is pending, and a seek right after the load, before any PlayFrame.
TEST_F(Seek, ReleaseDuringAPendingSeekReturnsAtOnce) {
    SeekSession session(replay_, 21);
    session.Run(SessionShape{"short", 21, 200, 0, 0, 0});
    const std::string path = folder_ / "short.yqr";
    ASSERT_EQ(replay_->StopRecord(path.c_str()), 1);
    ASSERT_TRUE(WaitForState(YQ_STATE_IDLE, 60));
    replay_->SetDrawHost(&host_);
    replay_->SetAuxHost(&host_);
    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(YQ_STATE_PLAYING, 60));
    const int count = replay_->GetGroupCount();
    ASSERT_GT(count, 10);
    host_.Take();
    ASSERT_EQ(replay_->SeekToGroup(count - 1), 1);
    EXPECT_EQ(replay_->GetGroupIndex(), count - 1);
    ASSERT_FALSE(PlayUntilCalls().empty());
    // The call that plays the last group ends the playback, as from the start.
    EXPECT_FALSE(lastResult_);
    EXPECT_EQ(replay_->GetReplayState(), YQ_STATE_IDLE);
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);

    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(YQ_STATE_PLAYING, 60));
    ASSERT_EQ(replay_->SeekToGroup(count / 2), 1);
    replay_->Release();
    replay_ = nullptr;
}

}  // namespace
