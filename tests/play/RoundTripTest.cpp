// Record, then play, through the shared module as a host loads it (at run time, the one export,
// the host headers). Randomised sessions are sent to the module and to a model of the recording
// rules at once; the playback must make exactly the host calls, and give exactly the PlayFrame
// results, that the model and a reference of the playback rules predict. The same file packed
// as a finished zlib stream plays the same; cut short or damaged, it fails its load.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "file/KRepHeader.h"
#include "hostkit/LoadedModule.h"
#include "hostkit/ReplayCheckingHost.h"
#include "hostkit/ReplayReferencePlayer.h"
#include "hostkit/ReplaySessionModel.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"
#include "tests/support/RandomDrawItem.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yqhost::ReplayCallFormat;
using yqhost::ReplayCheckingHost;
using yqhost::ReplayReferencePlayer;
using yqhost::ReplaySessionModel;

struct SessionShape {
    const char* what;
    uint32_t seed;
    int ticks;
    // Extra distinct camera commands per tick, to fill banks.
    int fillers;
    int pauses;
};

// Sends a random 2D session: cameras, sprite lists of every kind, texts, minimaps, aux
// commands, pauses and resumes. Names and texts come from small pools, as in a game, so the
// string and named-reference tables stay far below their limits whatever the length.
class RandomSession {
  public:
    RandomSession(ReplaySessionModel& model, uint32_t seed) : model_(model), rng_(seed) {
        for (int i = 0; i < 40; ++i)
            names_.push_back(ReplayCallFormat::Cat("name", std::to_string(i)));
        items_.resize(255 * 212);
        minimap_.resize(18432);
    }

    void Run(const SessionShape& shape) {
        int tick = Uniform(0, 5);
        // Some state before the start goes into the opening snapshot (or not, when absent).
        if (Chance(0.8)) model_.Command17(tick, Uniform(-9, 9), 1, 2);
        if (Chance(0.5)) model_.Command20(tick, Uniform(0, 5), Uniform(0, 3));
        if (Chance(0.5)) Minimap(tick - tick % 3);
        if (Chance(0.5)) model_.Command1(tick, Name(), 3, 4, 5);
        model_.Start("round trip", static_cast<int>(shape.seed));

        // Pauses of a few dozen to a few hundred ticks; commands sent meanwhile only update
        // the snapshot, which the resume lists again.
        std::vector<std::pair<int, int>> pauses;
        for (int i = 0; i < shape.pauses; ++i) {
            int from = Uniform(1, shape.ticks - 1);
            pauses.push_back({from, from + Uniform(10, 300)});
        }
        bool paused = false;
        for (int step = 0; step < shape.ticks; ++step) {
            tick += Chance(0.05) ? Uniform(2, 7) : 1;  // ticks without commands now and then
            bool inPause = false;
            for (const auto& [from, to] : pauses)
                inPause = inPause || (step >= from && step < to);
            if (inPause && !paused) model_.Pause();
            if (!inPause && paused) model_.Start("resume", 0);
            paused = inPause;
            Tick(tick, shape.fillers);
        }
        if (paused) model_.Start("resume", 0);
    }

  private:
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    const char* Name() { return names_[static_cast<size_t>(Uniform(0, 39))].c_str(); }

    void Minimap(int tick) {
        for (int i = 0; i < 64; ++i)
            minimap_[static_cast<size_t>(Uniform(0, 18431))] = static_cast<uint8_t>(i);
        model_.Command21(tick, Uniform(0, 100), Uniform(0, 100), Uniform(-1, 18432),
                         minimap_.data());
    }

    void Sprite(uint8_t* item, int kind) {
        yq::test::FillRandomDrawItem(
            item, kind, Name(), [this](int lo, int hi) { return Uniform(lo, hi); },
            [this](double p) { return Chance(p); });
    }

    void DrawList(int tick, bool named) {
        static const int kKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        int kind = kKinds[Uniform(0, 9)];
        int count = Chance(0.05) ? 0 : Uniform(1, Chance(0.02) ? 255 : 6);
        int size = ReplayCallFormat::ItemSize(kind);
        for (int i = 0; i < count; ++i)
            Sprite(items_.data() + i * size, kind);
        if (named)
            model_.Command12(tick, count, kind, items_.data(), Name());
        else
            model_.Command11(tick, count, kind, items_.data(), Uniform(0, 2));
    }

    void Tick(int tick, int fillers) {
        model_.Command17(tick, tick % 50, Uniform(0, 1), 0);
        for (int i = 0; i < fillers; ++i)
            model_.Command17(tick, tick, i, Uniform(0, 1 << 20));
        int commands = Uniform(0, 4);
        for (int c = 0; c < commands; ++c) {
            switch (Uniform(0, 12)) {
                case 0:
                case 1:
                    DrawList(tick, false);
                    break;
                case 2:
                    DrawList(tick, true);
                    break;
                case 3: {
                    YQRepParams13 params;
                    std::memset(&params, 0, sizeof params);
                    params.a = Uniform(-5, 5);
                    params.d = static_cast<unsigned short>(Uniform(0, 600));
                    params.h = static_cast<unsigned short>(Uniform(0, 600));
                    params.i = Uniform(0, 600);
                    const char* text = Name();
                    model_.Command13(tick, Uniform(0, 300), params, Chance(0.5) ? text : nullptr,
                                     Uniform(-1, 4), Uniform(0, 70000));
                    break;
                }
                case 4:
                    model_.Command14(tick, Uniform(0, 3), Chance(0.9) ? Name() : nullptr,
                                     Uniform(-1, 5), Uniform(-100, 100), tick, 0, Uniform(0, 70000),
                                     Uniform(-40000, 40000), Uniform(0, 3));
                    break;
                case 5:
                    if (Chance(0.2)) Minimap(tick);
                    break;
                case 6:
                    model_.Command20(tick, Uniform(0, 5), Uniform(0, 3));
                    break;
                case 7:
                    model_.Command22(tick, "fnvb"[Uniform(0, 3)], Name(), Uniform(-3, 300));
                    break;
                case 8:
                    model_.Command23(tick, Chance(0.9) ? Name() : nullptr);
                    break;
                case 9:
                    model_.Command24(tick, "fnb"[Uniform(0, 2)], Name(), Uniform(-3, 300));
                    break;
                case 10:
                    model_.Command25(tick);
                    break;
                case 11:
                    if (Chance(0.05))
                        model_.Command1(tick, Name(), Uniform(0, 9), 2, Uniform(0, 70000));
                    break;
                default:
                    model_.Command17(tick, -tick, 7, 7);  // a camera at a negative position
                    break;
            }
        }
    }

    ReplaySessionModel& model_;
    std::mt19937 rng_;
    std::vector<std::string> names_;
    std::vector<uint8_t> items_;
    std::vector<uint8_t> minimap_;
};

class RoundTrip : public ::testing::TestWithParam<SessionShape> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Loaded()) << YQ_MODULE_PATH << ": " << module_.Error();
        CreateYqReplayInterfaceFn create = module_.Create();
        ASSERT_NE(create, nullptr);
        replay_ = create();
        ASSERT_NE(replay_, nullptr);
    }
    void TearDown() override {
        if (replay_ != nullptr) {
            replay_->SetDrawHost(nullptr);
            replay_->Release();
        }
        module_.Close();
    }

    void Record(ReplaySessionModel& model, const std::string& path);
    void PlayAsPredicted(const ReplaySessionModel& model, const std::string& path);

    bool WaitForState(int state, int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (replay_->GetReplayState() != state) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    yqhost::LoadedModule module_{YQ_MODULE_PATH};
    IYQReplay* replay_ = nullptr;
    yq::test::ScratchFolder folder_{"yq-roundtrip"};
};

// Records the session of the test's shape into `path`.
void RoundTrip::Record(ReplaySessionModel& model, const std::string& path) {
    const SessionShape& shape = GetParam();
    RandomSession session(model, shape.seed);
    session.Run(shape);
    ASSERT_EQ(model.Stop(path.c_str()), 1);
    ASSERT_TRUE(WaitForState(YQ_STATE_IDLE, 60));
    model.Finished();
    if (shape.fillers > 0) {
        ASSERT_GE(model.Banks().size(), 4u) << "the session should reach bank 4";
    }
}

// Plays `path` to its end, checking every host call and PlayFrame result against the reference.
void RoundTrip::PlayAsPredicted(const ReplaySessionModel& model, const std::string& path) {
    const SessionShape& shape = GetParam();
    ReplayCheckingHost host;
    replay_->SetDrawHost(&host);
    replay_->SetAuxHost(&host);
    ReplayReferencePlayer reference(model.Banks());
    ASSERT_TRUE(replay_->OpenReplay(path.c_str()));
    ASSERT_TRUE(WaitForState(YQ_STATE_PLAYING, 60));
    ASSERT_EQ(host.Take(), reference.LeadIn());

    // The host pauses now and then: the paused group plays at every call until it resumes.
    std::mt19937 rng(shape.seed ^ 0x5eed);
    std::vector<std::string> expected;
    long long calls = 0;
    bool paused = false;
    for (long long frame = 0;; ++frame) {
        if (!paused && rng() % 200 == 0) {
            replay_->PausePlay();
            paused = true;
        } else if (paused && rng() % 3 == 0) {
            replay_->ResumePlay();
            paused = false;
        }
        int want = reference.Step(paused, &expected);
        int got = replay_->PlayFrame() ? 1 : 0;
        std::vector<std::string> actual = host.Take();
        ASSERT_EQ(actual, expected) << "PlayFrame " << frame + 1;
        ASSERT_EQ(got, want) << "PlayFrame " << frame + 1;
        calls += static_cast<long long>(actual.size());
        if (want == 0) break;
    }
    EXPECT_GT(calls, model.CommandsRecorded() / 2);
    EXPECT_FALSE(replay_->PlayFrame());
    ASSERT_TRUE(WaitForState(YQ_STATE_IDLE, 5));
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);
    replay_->SetDrawHost(nullptr);
}

TEST_P(RoundTrip, PlaybackMakesExactlyThePredictedCalls) {
    SCOPED_TRACE(::testing::Message() << GetParam().what << ", seed " << GetParam().seed);
    ReplaySessionModel model(replay_);
    const std::string path = folder_ / "session.yqr";
    ASSERT_NO_FATAL_FAILURE(Record(model, path));
    PlayAsPredicted(model, path);
}

// Copies of the file as a stranger may hand them over. Packed as one finished zlib stream (what
// any zlib tool writes) it plays exactly as the module's own file. Cut short, with 40 bytes
// flipped in the middle, or with a header that names banks past the end of its data, its load
// fails as damaged before any host call, and the next open is accepted at once.
TEST_P(RoundTrip, OtherPackingsPlayTheSameAndDamagedCopiesFailTheirLoad) {
    SCOPED_TRACE(::testing::Message() << GetParam().what << ", seed " << GetParam().seed);
    ReplaySessionModel model(replay_);
    const std::string path = folder_ / "session.yqr";
    ASSERT_NO_FATAL_FAILURE(Record(model, path));
    const std::vector<uint8_t> packed = yq::test::ReadFile(path);
    std::vector<uint8_t> unpacked;
    std::string error;
    ASSERT_TRUE(yq::test::InflatePacked(packed, &unpacked, &error)) << error;
    ASSERT_GT(packed.size(), 9000u);

    uLongf finishedSize = compressBound(static_cast<uLong>(unpacked.size()));
    std::vector<uint8_t> finished(finishedSize);
    ASSERT_EQ(compress2(finished.data(), &finishedSize, unpacked.data(),
                        static_cast<uLong>(unpacked.size()), Z_BEST_COMPRESSION),
              Z_OK);
    finished.resize(finishedSize);
    const std::string finishedPath = folder_ / "finished.yqr";
    ASSERT_TRUE(yq::test::WriteFile(finishedPath, finished));
    PlayAsPredicted(model, finishedPath);

    struct Copy {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Copy> copies;
    for (size_t kept : {size_t{200}, size_t{1000}, size_t{4096}, size_t{9000}, packed.size() / 2,
                        packed.size() - 64}) {
        copies.push_back({"cut at " + std::to_string(kept),
                          std::vector<uint8_t>(packed.begin(), packed.begin() + kept)});
    }
    copies.push_back(
        {"finished stream cut at its half",
         std::vector<uint8_t>(finished.begin(), finished.begin() + finished.size() / 2)});
    std::vector<uint8_t> flipped = packed;
    for (size_t k = packed.size() / 2; k < packed.size() / 2 + 40; ++k)
        flipped[k] ^= 0x5A;
    copies.push_back({"40 bytes flipped in the middle", flipped});
    // The header lists 126 banks, those past the real ones at offsets beyond the end of the data.
    std::vector<uint8_t> boastful = unpacked;
    ASSERT_GE(boastful.size(), size_t{yq::KRepHeader::kSize});
    yq::KRepHeader header;
    std::memcpy(header.Data(), boastful.data(), yq::KRepHeader::kSize);
    for (int bank = header.BankCount() + 1; bank <= 126; ++bank)
        header.SetBankOffset(bank, static_cast<int32_t>(unpacked.size()) + 1000 * bank);
    header.SetBankCount(126);
    std::memcpy(boastful.data(), header.Data(), yq::KRepHeader::kSize);
    copies.push_back({"126 banks in the header", yq::test::PackSyncFlushed(boastful)});

    ReplayCheckingHost host;
    replay_->SetDrawHost(&host);
    replay_->SetAuxHost(&host);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.what);
        const std::string copyPath = folder_ / "copy.yqr";
        ASSERT_TRUE(yq::test::WriteFile(copyPath, copy.bytes));
        ASSERT_TRUE(replay_->OpenReplay(copyPath.c_str()));
        ASSERT_TRUE(WaitForState(YQ_STATE_IDLE, 60));
        EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_DAMAGED);
        EXPECT_EQ(host.Take(), std::vector<std::string>{});
    }
    replay_->SetDrawHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RoundTrip,
                         ::testing::Values(SessionShape{"short", 1, 400, 0, 0},
                                           SessionShape{"paused twice", 2, 1500, 0, 4},
                                           SessionShape{"paused once", 3, 1500, 0, 1},
                                           SessionShape{"many draw lists", 4, 3000, 0, 2},
                                           SessionShape{"several banks", 5, 12000, 20, 3}),
                         [](const ::testing::TestParamInfo<SessionShape>& shapeInfo) {
                             return ReplayCallFormat::Cat("seed",
                                                          std::to_string(shapeInfo.param.seed));
                         });

}  // namespace
