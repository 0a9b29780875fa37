// The facade's forwarding, its defaults without a recorder or player, the state rules and the
// singleton's lifecycle.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "IYQReplay.h"
#include "core/HostCallbacks.h"
#include "core/KRepResults.h"
#include "core/ReplayState.h"
#include "facade/KYqReplay.h"
#include "play/IPlay.h"
#include "record/IREC.h"

namespace yq {
namespace {

// Most tests build a facade directly around a fake recorder or player that logs its calls as text,
// so forwarding is checked by comparing strings; with null in their place the facade must answer
// with its defaults. The singleton tests go through the exported factory instead. Host pointers
// and results belong to the module, so they carry over from one facade to the next. The null hosts
// do nothing when called, as the tests need just their addresses.
class NullDrawHost : public IRepDrawHost {
  public:
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) override {}
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {}
    void OnCommand1(const char*, int, int, unsigned short) override {}
    void OnCommand11(unsigned char, void*, unsigned char, unsigned char) override {}
    void OnCommand12(unsigned char, void*, unsigned char, const char*, int, int*) override {}
    void OnCommand4(const char*, int, unsigned short) override {}
    void OnCommand17(int, int, int) override {}
    void OnCommand21(int, int, const void*) override {}
    void OnCommand20(int, bool) override {}
};

class NullAuxHost : public IRepAuxHost {
  public:
    void OnCommand22(const char*, int, int, unsigned char) override {}
    void OnCommand23(const char*) override {}
    void OnCommand24(const char*, int, int) override {}
    void OnCommand25() override {}
};

// Records what the facade forwards, argument for argument.
class FakeRecorder final : public IREC {
  public:
    std::vector<std::string> calls;
    // Preset to success; a test sets 0 to see a failure come through the facade unchanged.
    int stopResult = 1;
    void Start(const char* text, int value) override {
        calls.push_back("Start " + std::string(text) + " " + std::to_string(value));
    }
    // Takes the arguments as a va_list, as the facade hands them on from its own variadic call.
    // The log line holds tick, type, format and then the values, for example "Capture 9 17 xyz 1
    // -2 3".
    void Capture(int tick, int type, const char* format, va_list args) override {
        std::string call = "Capture";
        for (int value : {tick, type})
            call.append(" ").append(std::to_string(value));
        call.append(" ").append(format);
        // One int is read per format character, so a test may pass this fake int arguments only,
        // and exactly as many as the format has characters; anything else would be undefined
        // behaviour in va_arg.
        for (const char* f = format; *f != '\0'; ++f) {
            call.append(" ").append(std::to_string(va_arg(args, int)));
        }
        calls.push_back(call);
    }
    void Pause() override { calls.push_back("Pause"); }
    int Stop(const char* path) override {
        calls.push_back("Stop " + std::string(path));
        return stopResult;
    }
    void SetOption(int option, int value) override {
        calls.push_back("SetOption " + std::to_string(option) + " " + std::to_string(value));
    }
    void Release() override { calls.push_back("Release"); }
    void CaptureSnapshot(int, int, const char*, va_list) override {}
};

class FakePlayer final : public IPlay {
  public:
    std::vector<std::string> calls;
    // One value answers PlayFrame, OpenReplay and SeekToGroup alike, so a test that changes it
    // changes all three.
    int result = 1;
    int PlayFrame() override {
        calls.push_back("PlayFrame");
        return result;
    }
    int OpenReplay(const char* path) override {
        calls.push_back("OpenReplay " + std::string(path));
        return result;
    }
    // 77 and 33 differ from the facade's own defaults of 1 and 0, so a default cannot pass for a
    // forwarded answer.
    int GetLoadTotal() override { return 77; }
    int GetLoadDone() override { return 33; }
    void StopPlay() override { calls.push_back("StopPlay"); }
    void PausePlay() override { calls.push_back("PausePlay"); }
    void ResumePlay() override { calls.push_back("ResumePlay"); }
    void PlayReserved1() override { calls.push_back("PlayReserved1"); }
    void PlayReserved2() override { calls.push_back("PlayReserved2"); }
    void Release() override { calls.push_back("Release"); }
    int GetGroupCount() override { return 40; }
    int GetGroupIndex() override { return 7; }
    // Depends on the argument, so index 5 giving 15 shows that the index arrived.
    int GetGroupTick(int index) override { return 3 * index; }
    int SeekToGroup(int index) override {
        calls.push_back("SeekToGroup " + std::to_string(index));
        return result;
    }
};

TEST(Facade, DefaultsWithoutRecorderOrPlayer) {
    KYqReplay replay(nullptr, nullptr);
    // With no player the total is 1 and not 0, so a caller dividing done by total gets zero
    // progress and no division by zero.
    EXPECT_EQ(replay.GetLoadTotal(), 1);
    EXPECT_EQ(replay.GetLoadDone(), 0);
    EXPECT_FALSE(replay.OpenReplay("x.rep"));
    EXPECT_FALSE(replay.PlayFrame());
    EXPECT_EQ(replay.StopRecord("x.rep"), 0);
    // None of these may reach a missing target.
    replay.RecordCommand(3, 17, "xyz", 1, 2, 3);
    replay.StartRecord("t", 1);
    replay.PauseRecord();
    replay.StopPlay();
    replay.PausePlay();
    replay.ResumePlay();
    replay.PlayReserved1();
    replay.PlayReserved2();
    replay.SetRecordOption(11, 0);
    EXPECT_EQ(replay.GetReplayState(), RS_IDLE);
    replay.Release();  // not the singleton: releases nothing, destroys nothing
}

TEST(Facade, ForwardsRecorderSlotsWithTheirArguments) {
    FakeRecorder recorder;
    KYqReplay replay(&recorder, nullptr);
    replay.StartRecord("match", 7);
    // Three different values, one of them negative, show that order and sign survive the step from
    // variadic arguments to va_list.
    replay.RecordCommand(9, 17, "xyz", 1, -2, 3);
    replay.PauseRecord();
    EXPECT_EQ(replay.StopRecord("out.rep"), 1);
    recorder.stopResult = 0;
    EXPECT_EQ(replay.StopRecord("again.rep"), 0);
    replay.SetRecordOption(12, 1);
    std::vector<std::string> expected = {"Start match 7",  "Capture 9 17 xyz 1 -2 3",
                                         "Pause",          "Stop out.rep",
                                         "Stop again.rep", "SetOption 12 1"};
    // Comparing the whole log also catches an extra, missing or reordered call.
    EXPECT_EQ(recorder.calls, expected);
}

TEST(Facade, PlayerResultsBecomeTrueOnlyForExactlyOne) {
    FakePlayer player;
    KYqReplay replay(nullptr, &player);
    // 2 and -1 would both convert to true as a plain bool, so they tell a test for exactly 1 from
    // a test for non-zero.
    for (int result : {1, 0, 2, -1}) {
        player.result = result;
        EXPECT_EQ(replay.OpenReplay("a.rep"), result == 1) << result;
        EXPECT_EQ(replay.PlayFrame(), result == 1) << result;
    }
    EXPECT_EQ(replay.GetLoadTotal(), 77);
    EXPECT_EQ(replay.GetLoadDone(), 33);
    replay.StopPlay();
    replay.PausePlay();
    replay.ResumePlay();
    replay.PlayReserved1();
    replay.PlayReserved2();
    EXPECT_EQ(replay.GetGroupCount(), 40);
    EXPECT_EQ(replay.GetGroupIndex(), 7);
    EXPECT_EQ(replay.GetGroupTick(5), 15);
    // The result is still -1 from the last round of the loop, and SeekToGroup hands that int
    // through without turning it into a bool.
    EXPECT_EQ(replay.SeekToGroup(12), player.result);
    // Four rounds of two calls fill entries 0 to 7, the five calls without a result fill 8 to 12,
    // and the seek is 13. The getters log nothing.
    ASSERT_EQ(player.calls.size(), 14u);
    EXPECT_EQ(player.calls[8], "StopPlay");
    EXPECT_EQ(player.calls[12], "PlayReserved2");
    EXPECT_EQ(player.calls[13], "SeekToGroup 12");
}

TEST(Facade, ReleaseReleasesRecorderThenPlayerAndClearsThem) {
    FakeRecorder recorder;
    FakePlayer player;
    // Both fakes live on the stack, so the facade must let go of them through their Release and
    // not delete them.
    KYqReplay replay(&recorder, &player);
    replay.Release();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"Release"});
    EXPECT_EQ(player.calls, std::vector<std::string>{"Release"});
    // After Release the members are gone: the defaults answer.
    EXPECT_EQ(replay.StopRecord("x"), 0);
    EXPECT_EQ(replay.GetLoadTotal(), 1);
    // The members are null by now, so a second Release has nothing to forward and the recorder's
    // log stays at one entry.
    replay.Release();
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(Facade, SetReplayStateIgnoresValuesOutsideZeroToFive) {
    KYqReplay replay(nullptr, nullptr);
    // Starting from the highest accepted value makes an ignored call visible: the state must still
    // be 5 after each bad one.
    replay.SetReplayState(5);
    EXPECT_EQ(replay.GetReplayState(), 5);
    // The values lie just above and just below the range and far outside it; the last converts to
    // the most negative int.
    for (int bad : {6, -1, 1000, static_cast<int>(0x80000000u)}) {
        replay.SetReplayState(bad);
        EXPECT_EQ(replay.GetReplayState(), 5) << bad;
    }
    replay.SetReplayState(0);
    EXPECT_EQ(replay.GetReplayState(), 0);
}

TEST(Facade, HostPointersFollowTheirRules) {
    KYqReplay replay(nullptr, nullptr);
    NullDrawHost draw;
    NullAuxHost aux;
    replay.SetAuxHost(&aux);
    replay.SetAuxHost(nullptr);
    EXPECT_EQ(GetAuxHost(), &aux);  // null keeps the previous aux host
    replay.SetDrawHost(&draw);
    EXPECT_EQ(GetDrawHost(), &draw);
    replay.SetDrawHost(nullptr);
    EXPECT_EQ(GetDrawHost(), nullptr);  // null clears the draw host
}

TEST(FacadeSingleton, ExportReturnsOneObjectUntilRelease) {
    IYQReplay* first = CreateYqReplayInterface();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateYqReplayInterface(), first);
    // PeekReplay hands out the existing object without creating one, which is why it can show null
    // after the release below.
    EXPECT_EQ(PeekReplay(), first);
    first->SetReplayState(RS_REC_PAUSED);
    // Written through the facade and read from the module, then the other way round: both sides
    // work on the same state.
    EXPECT_EQ(GetModuleReplayState(), RS_REC_PAUSED);
    SetModuleReplayState(RS_IDLE);
    EXPECT_EQ(first->GetReplayState(), RS_IDLE);
    // Left in a state other than idle on purpose, so that the idle state of the second facade
    // proves a reset.
    first->SetReplayState(RS_PLAYING);
    first->Release();
    EXPECT_EQ(PeekReplay(), nullptr);
    // The new object may get the old one's address, so comparing the two pointers would prove
    // nothing; the test looks at the state instead.
    IYQReplay* second = CreateYqReplayInterface();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetReplayState(), RS_IDLE);  // a fresh facade starts idle
    second->Release();
}

// The host pointers are module-wide and outlive the facade: a host that releases the module and
// creates it again finds its old objects still handed in until it sets others.
TEST(FacadeSingleton, HostPointersSurviveReleaseAndRecreation) {
    NullDrawHost draw;
    NullAuxHost aux;
    IYQReplay* first = CreateYqReplayInterface();
    ASSERT_NE(first, nullptr);
    first->SetDrawHost(&draw);
    first->SetAuxHost(&aux);
    first->Release();
    IYQReplay* second = CreateYqReplayInterface();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetDrawHost(), &draw);
    EXPECT_EQ(GetAuxHost(), &aux);
    // Clearing works through the new facade although the pointer was handed in through the old
    // one.
    second->SetDrawHost(nullptr);
    EXPECT_EQ(GetDrawHost(), nullptr);
    second->Release();
}

}  // namespace
}  // namespace yq

namespace yq {
namespace {

// The results the host reads through the slots after slot 18 live in the module, not in the
// object: they are the same for every facade, and the first reason a playback ended is kept.
TEST(Facade, ResultSlotsReportTheModulesLastRecordingAndPlayback) {
    KYqReplay replay(nullptr, nullptr);
    // Starting a recording clears the previous outcome, so the result reads as none until
    // RecordEnded.
    KRepResults::RecordStarted();
    EXPECT_EQ(replay.GetRecordResult(), YQ_RECORD_NONE);
    const std::string kept = "/games/x/UserData/Temp/20261224031500.yqr";
    KRepResults::RecordEnded(RR_KEPT_PACK, kept.c_str());
    EXPECT_EQ(replay.GetRecordResult(), YQ_RECORD_KEPT_PACK_FAILED);
    char buffer[64];
    // The path has 41 characters and fits into 64 bytes with its terminator. The return value is
    // the length without the terminator.
    EXPECT_EQ(replay.GetKeptTempPath(buffer, sizeof buffer), static_cast<int>(kept.size()));
    EXPECT_EQ(std::string(buffer), kept);
    char small[8];
    // With 8 bytes, 7 characters and the terminator are written, but the full length of 41 is
    // still returned. A result not below the buffer size therefore tells the caller that the path
    // was cut.
    EXPECT_EQ(replay.GetKeptTempPath(small, sizeof small), static_cast<int>(kept.size()));
    EXPECT_EQ(std::string(small), kept.substr(0, 7));
    // A null buffer of size 0 asks for the length alone, so a caller can size its buffer first.
    EXPECT_EQ(replay.GetKeptTempPath(nullptr, 0), static_cast<int>(kept.size()));
    KYqReplay other(nullptr, nullptr);
    EXPECT_EQ(other.GetRecordResult(), YQ_RECORD_KEPT_PACK_FAILED);
    // A recording that ends with no kept file passes null, which must also remove the path of the
    // earlier one.
    KRepResults::RecordEnded(RR_FINISHED, nullptr);
    EXPECT_EQ(replay.GetRecordResult(), YQ_RECORD_FINISHED);
    EXPECT_EQ(replay.GetKeptTempPath(buffer, sizeof buffer), 0);
    // The buffer still held the old path, so an empty string here shows that the terminator is
    // written even when there is nothing to copy.
    EXPECT_STREQ(buffer, "");

    KRepResults::PlayStarted();
    EXPECT_EQ(replay.GetPlayResult(), YQ_PLAY_NONE);
    // True means this reason was stored; later ones return false until PlayStarted opens a new
    // playback.
    EXPECT_TRUE(KRepResults::PlayEnded(PR_OVER_BUDGET));
    EXPECT_FALSE(KRepResults::PlayEnded(PR_STOPPED));  // the stop path after it changes nothing
    EXPECT_EQ(other.GetPlayResult(), YQ_PLAY_OVER_BUDGET);
    KRepResults::PlayStarted();
    EXPECT_EQ(replay.GetPlayResult(), YQ_PLAY_NONE);
}

}  // namespace
}  // namespace yq
