// Playback of hostile and huge inputs: what the host learns when a load fails, how fast Release
// returns in every phase of a load for every kind of endless or huge input, and that no host call
// is made once Release has begun.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "IYQReplay.h"
#include "core/HostCallbacks.h"
#include "core/ReplayState.h"
#include "facade/KYqReplay.h"
#include "file/KRepHeader.h"
#include "file/KRepProgress.h"
#include "model/LittleEndian.h"
#include "platform/System.h"
#include "play/K2DPlay.h"
#include "tests/play/GeneratedReplay.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using Clock = std::chrono::steady_clock;
using test::GeneratedBank;

// Whether the module-wide player's stop request is raised. Read on the loader thread only
// (from a host call or a stop check), while the player surely exists.
bool PlayerStopRaised() {
    return static_cast<K2DPlay*>(GetPlayer())->GetFlagA() != 0;
}

// Holds the calling thread until the player's stop request is raised; false when it was never
// raised (a broken Release: the hold gives up rather than hang the test).
bool HoldUntilStopRaised() {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (!PlayerStopRaised()) {
        if (Clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// A host that only counts. A call that begins while the player's stop request is raised counts
// as late: the loader asks for the request right before each call, so at most the one call that
// had passed that check when the request came may begin after it. The call numbered `heldCall`
// raises `inHeldCall` and does not return before the stop request is raised, so that the test
// calls Release while the loader is inside that host call.
class CountingHost final : public IRepDrawHost, public IRepAuxHost {
  public:
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        Count();
    }
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {
        Count();
    }
    void OnCommand1(const char*, int, int, unsigned short) override { Count(); }
    void OnCommand11(unsigned char, void*, unsigned char, unsigned char) override { Count(); }
    void OnCommand12(unsigned char, void*, unsigned char, const char*, int, int*) override {
        Count();
    }
    void OnCommand4(const char*, int, unsigned short) override { Count(); }
    void OnCommand17(int, int, int) override { Count(); }
    void OnCommand21(int, int, const void*) override { Count(); }
    void OnCommand20(int, bool) override { Count(); }
    void OnCommand22(const char*, int, int, unsigned char) override { Count(); }
    void OnCommand23(const char*) override { Count(); }
    void OnCommand24(const char*, int, int) override { Count(); }
    void OnCommand25() override { Count(); }

    std::atomic<long long> calls{0};
    std::atomic<long long> lateCalls{0};
    std::atomic<bool> inHeldCall{false};
    std::atomic<bool> holdGaveUp{false};
    long long heldCall = -1;

  private:
    void Count() {
        // The loader runs only while the player exists.
        if (PlayerStopRaised()) ++lateCalls;
        const long long n = ++calls;
        if (n == heldCall) {
            inHeldCall = true;
            if (!HoldUntilStopRaised()) holdGaveUp = true;
        }
    }
};

// Bytes of the files in `folder` (the temporary folder: the unpacked replay being written).
long long BytesIn(const std::string& folder) {
    std::error_code error;
    long long bytes = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); ++it) {
        const auto size = std::filesystem::file_size(it->path(), error);
        if (!error) bytes += static_cast<long long>(size);
    }
    return bytes;
}

// The loader's stop checks, seen through the player's seam: counted, and the check numbered
// `holdAt` (one answered "go on") holds the loader until the stop request is raised, so that
// Release comes while the loader is at a known point of its load.
struct StopChecks {
    // At the first check answered "stop" the loader takes its stop path; the levels it unwinds
    // through may each ask once more, never more than this in all.
    static constexpr long long kMaxAfterStop = 8;

    static void Watch(long long hold = 0, const std::string& temps = "") {
        goOn = 0;
        answeredStop = 0;
        held = false;
        holdGaveUp = false;
        tempBytesAtHold = -1;
        holdAt = hold;
        tempFolder = temps;
        K2DPlay::SetStopCheckHookForTesting(&OnCheck);
    }
    static void Unwatch() { K2DPlay::SetStopCheckHookForTesting(nullptr); }

    static void OnCheck(bool stopAsked) {
        if (stopAsked) {
            ++answeredStop;
            return;
        }
        if (++goOn != holdAt) return;
        tempBytesAtHold = BytesIn(tempFolder);
        held = true;
        if (!HoldUntilStopRaised()) holdGaveUp = true;
    }

    static inline std::atomic<long long> goOn{0};  // checks answered "go on"
    static inline std::atomic<long long> answeredStop{0};
    static inline std::atomic<bool> held{false};
    static inline std::atomic<bool> holdGaveUp{false};
    static inline std::atomic<long long> tempBytesAtHold{-1};
    // Set before the loader starts, read by it.
    static inline long long holdAt = 0;
    static inline std::string tempFolder;
};

class HostileInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::make_unique<test::ScratchFolder>("yq-hostile");
        platform::SetExecutablePathForTesting((*folder_ / "host").c_str());
        Attach();
    }
    void TearDown() override {
        if (PeekReplay() != nullptr) PeekReplay()->Release();
        StopChecks::Unwatch();
        StoreDrawHost(nullptr);
        K2DPlay::SetBudgetForTesting(0);
        platform::SetExecutablePathForTesting(nullptr);
        folder_.reset();
    }
    void Attach() {
        host_ = std::make_unique<CountingHost>();
        replay_ = GetReplay();
        ASSERT_NE(replay_, nullptr);
        replay_->SetDrawHost(host_.get());
        replay_->SetAuxHost(host_.get());
    }
    std::string PathOf(const char* name) { return *folder_ / name; }
    bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool WaitForState(int state) {
        return WaitFor([&] { return replay_->GetReplayState() == state; });
    }
    std::string TempFolder() {
        return (std::filesystem::path(folder_->Path()) / "UserData" / "Temp").string();
    }
    int TempFiles() {
        std::error_code error;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(TempFolder(), error);
             !error && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    // Whether the load has ended by itself: playing, or failed.
    bool LoadEnded() {
        const int state = replay_->GetReplayState();
        return state == RS_PLAYING || (state == RS_IDLE && !K2DPlay::IsLoaderRunning());
    }
    // Releases the module; returns once the loader has ended (Release waits for it without a
    // limit).
    void ReleaseReplay() {
        replay_->Release();
        replay_ = nullptr;
    }

    std::unique_ptr<test::ScratchFolder> folder_;
    std::unique_ptr<CountingHost> host_;
    IYQReplay* replay_ = nullptr;
};

// Inputs that exist on POSIX only: devices that never end, and a FIFO kept open by its writer.
std::vector<std::string> EndlessInputs(const std::string& fifo) {
    std::vector<std::string> inputs;
#if !defined(_WIN32)
    inputs.push_back("/dev/zero");
    inputs.push_back("/dev/urandom");
    if (!fifo.empty()) inputs.push_back(fifo);
#else
    (void)fifo;
#endif
    return inputs;
}

TEST_F(HostileInputTest, AFailedLoadSaysWhyAndLeavesNothingBehind) {
    // A sound replay for the end of the table.
    test::ReplayFileBuilder sound(1);
    sound.Group(1, 0, {sound.Command(1, test::CommandBuilder(17).I32(1).I32(2).I32(3))});
    ASSERT_TRUE(sound.Write(PathOf("sound.yqr")));
    // Packed data that is not a replay, a replay cut inside its header, one whose strings could
    // never fit the budget, and bytes that are no packed data at all.
    {
        KRepFile text;
        ASSERT_EQ(text.Open(PathOf("text.yqr").c_str(), "wb"), 1);
        const char kText[] = "just some text, not even packed";
        ASSERT_EQ(text.Write(kText, sizeof kText, 1), 1);
        ASSERT_EQ(text.Close(), 1);
    }
    GeneratedBank shortBank;
    ASSERT_TRUE(test::WriteGeneratedReplay(PathOf("long.yqr"), shortBank));
    std::vector<uint8_t> whole;
    {
        // The unpacked start of a replay, cut at 600 bytes, packed again.
        KYQRFile unpacked;
        ASSERT_EQ(unpacked.Open(PathOf("long.rep").c_str(), "w+b"), 1);
        ASSERT_GT(unpacked.Unpack(PathOf("long.yqr").c_str()), 600);
        ASSERT_EQ(unpacked.Close(), 1);
        std::FILE* f = std::fopen(PathOf("long.rep").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        whole.resize(600);
        ASSERT_EQ(std::fread(whole.data(), 1, whole.size(), f), whole.size());
        std::fclose(f);
        KYQRFile cut;
        ASSERT_EQ(cut.Open(PathOf("cut.rep").c_str(), "w+b"), 1);
        ASSERT_EQ(cut.Write(whole.data(), static_cast<int>(whole.size()), 1), 1);
        ASSERT_GT(cut.Pack(PathOf("cut.yqr").c_str()), 0);
        ASSERT_EQ(cut.Close(), 1);
    }
    {
        // A bank whose command count alone passes the budget (20 million commands), once
        // followed by the 100 MB its smallest entries take, once by nothing: too large to load,
        // or a count that cannot fit in what the file holds.
        KRepHeader header;
        header.SetMagic();
        header.SetVersion(KRepHeader::kCurrentVersion);
        header.SetBankCount(1);
        header.SetBankOffset(1, KRepHeader::kSize);
        std::vector<uint8_t> head(header.Data(), header.Data() + KRepHeader::kSize);
        head.resize(head.size() + 4);
        EncodeI32(head.data() + KRepHeader::kSize, 20'000'000);
        ASSERT_TRUE(test::WriteFile(PathOf("boastful.yqr"), test::PackSyncFlushed(head)));
        const int64_t total = static_cast<int64_t>(head.size()) + int64_t{20'000'000} * 5;
        int64_t at = 0;
        const test::ByteSource source = [&](uint8_t* into, size_t capacity) {
            size_t n = 0;
            for (; n < capacity && at < total; ++n, ++at)
                into[n] =
                    at < static_cast<int64_t>(head.size()) ? head[static_cast<size_t>(at)] : 0;
            return n;
        };
        std::vector<uint8_t> greedy;
        ASSERT_TRUE(
            test::DeflateStream(source, {32768, 32768}, [&](const uint8_t* piece, size_t n) {
                greedy.insert(greedy.end(), piece, piece + n);
            }));
        ASSERT_TRUE(test::WriteFile(PathOf("greedy.yqr"), greedy));
    }

    {
        // A first bank of 31 commands (about 31 KB charged) before 60 texts of 999 bytes (about
        // 62 KB): whole, it plays on a budget that holds both and no less; cut inside the
        // texts, long after the bank's last byte, it is damaged.
        test::ReplayFileBuilder split(1);
        std::vector<uint16_t> ids{split.Command(
            1, test::CommandBuilder(11).U8(1).U8(0).U8(0).U8(1).Raw(std::vector<uint8_t>(15)))};
        for (int i = 0; i < 30; ++i)
            ids.push_back(split.Command(
                1, test::CommandBuilder(25).I32(i).Raw(
                       test::ByteBuilder().Pattern(994, static_cast<unsigned>(i)).Get())));
        split.Group(1, 0, ids);
        for (int i = 0; i < 60; ++i) {
            std::string text = std::to_string(i) + ":";
            for (size_t k = text.size(); k < 999; ++k)
                text += static_cast<char>('a' + (k * k + static_cast<size_t>(i) * 7) % 26);
            split.String(text.c_str());
        }
        ASSERT_TRUE(split.Write(PathOf("split.yqr")));
        ASSERT_TRUE(split.WriteUnpacked(PathOf("split.rep")));
        std::vector<uint8_t> bytes = test::ReadFile(PathOf("split.rep"));
        KRepHeader header;
        std::memcpy(header.Data(), bytes.data(), KRepHeader::kSize);
        ASSERT_EQ(header.BankOffset(1), KRepHeader::kSize);
        ASSERT_GT(header.StringOffset(), 30 * 1000 + KRepHeader::kSize);
        ASSERT_GT(bytes.size(), static_cast<size_t>(header.StringOffset()) + 50'000);
        bytes.resize(static_cast<size_t>(header.StringOffset()) + 30'000);
        ASSERT_TRUE(test::WriteFile(PathOf("split-cut.yqr"), test::PackSyncFlushed(bytes)));
    }

    struct Case {
        std::string path;
        int result;
        int64_t budget = 0;  // 0: the playback's own
    };
    std::vector<Case> cases = {
        {PathOf("missing.yqr"), YQ_PLAY_NOT_REPLAY},
        {PathOf("text.yqr"), YQ_PLAY_NOT_REPLAY},
        {folder_->Path(), YQ_PLAY_NOT_REPLAY},  // a folder
        {PathOf("cut.yqr"), YQ_PLAY_DAMAGED},
        {PathOf("greedy.yqr"), YQ_PLAY_OVER_BUDGET},
        {PathOf("boastful.yqr"), YQ_PLAY_DAMAGED},
        {PathOf("split-cut.yqr"), YQ_PLAY_DAMAGED},
        // Either the bank or the texts fits this budget alone, never both.
        {PathOf("split.yqr"), YQ_PLAY_OVER_BUDGET, 70'000},
    };
    for (const std::string& endless : EndlessInputs(""))
        cases.push_back({endless, YQ_PLAY_NOT_REPLAY});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        K2DPlay::SetBudgetForTesting(c.budget);
        StopChecks::Watch();
        ASSERT_TRUE(replay_->OpenReplay(c.path.c_str()));
        // The load fails by itself (nothing asks it to stop), also on inputs that never end.
        ASSERT_TRUE(WaitFor(
            [&] { return replay_->GetReplayState() == RS_IDLE && !K2DPlay::IsLoaderRunning(); }));
        EXPECT_EQ(StopChecks::answeredStop.load(), 0);
        StopChecks::Unwatch();
        EXPECT_EQ(replay_->GetPlayResult(), c.result);
        EXPECT_EQ(TempFiles(), 0);
        EXPECT_EQ(host_->calls.load(), 0);
    }
    K2DPlay::SetBudgetForTesting(0);
    // The split replay on a budget that holds it all: it loads, its lead-in made no call (its
    // first command ends it), and it plays its group.
    K2DPlay::SetBudgetForTesting(100'000);
    ASSERT_TRUE(replay_->OpenReplay(PathOf("split.yqr").c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    EXPECT_FALSE(replay_->PlayFrame());
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);
    EXPECT_EQ(host_->calls.load(), 31);
    K2DPlay::SetBudgetForTesting(0);
    ASSERT_TRUE(WaitFor([] { return !K2DPlay::IsLoaderRunning(); }));

    // A sound replay played to its end, and one stopped.
    ASSERT_TRUE(replay_->OpenReplay(PathOf("sound.yqr").c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_NONE);
    while (replay_->PlayFrame()) {
    }
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_FINISHED);
    ASSERT_TRUE(WaitFor([] { return !K2DPlay::IsLoaderRunning(); }));
    ASSERT_TRUE(replay_->OpenReplay(PathOf("sound.yqr").c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    replay_->StopPlay();
    EXPECT_FALSE(replay_->PlayFrame());
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_STOPPED);
}

// A section the readers give up on part way (a negative count, a negative frame group, which
// also makes the reader close the file) is damage the recorder never writes: the banks after it
// could not be read, so the load fails with DAMAGED rather than playing up to it and calling
// the shortened playback finished. The same file without the damage plays to its end.
TEST_F(HostileInputTest, ASectionTheReaderGivesUpOnIsDamage) {
    test::ReplayFileBuilder builder(3);
    const uint16_t name = builder.String("name");
    for (int bank = 1; bank <= 3; ++bank)
        for (int32_t group = 0; group < 3; ++group) {
            const auto camera = test::CommandBuilder(17).I32(bank).I32(group).I32(3);
            builder.Group(bank, (bank - 1) * 9 + 3 * group, {builder.Command(bank, camera)});
        }
    // A text ends the lead-in, so PlayFrame plays the rest.
    const auto text =
        test::CommandBuilder(14).U8(0).U16(4).I32(0).I32(0).I32(0).U16(0).U16(0).I32(0).U16(name);
    builder.Group(1, 27, {builder.Command(1, text)});
    ASSERT_TRUE(builder.WriteUnpacked(PathOf("sound.rep")));
    const std::vector<uint8_t> sound = test::ReadFile(PathOf("sound.rep"));
    ASSERT_GT(sound.size(), size_t{KRepHeader::kSize});
    KRepHeader header;
    std::memcpy(&header, sound.data(), KRepHeader::kSize);
    // Bank 2: its command count, one camera entry (5 + 14 bytes), its group count, then its
    // first group entry.
    const int32_t bank2 = header.BankOffset(2);
    struct Case {
        const char* what;
        int32_t at;
        int32_t value;
        int result;
    };
    const Case cases[] = {
        {"sound", bank2, 3, YQ_PLAY_FINISHED},
        {"negative frame group in bank 2", bank2 + 4 + 3 * 19 + 4, -3, YQ_PLAY_DAMAGED},
        {"negative command count in bank 2", bank2, -1, YQ_PLAY_DAMAGED},
        {"negative group count in bank 2", bank2 + 4 + 3 * 19, -2, YQ_PLAY_DAMAGED},
        {"negative string count", header.StringOffset(), -1, YQ_PLAY_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = sound;
        EncodeI32(bytes.data() + c.at, c.value);
        {
            KYQRFile unpacked;
            ASSERT_EQ(unpacked.Open(PathOf("case.rep").c_str(), "w+b"), 1);
            ASSERT_EQ(unpacked.Write(bytes.data(), static_cast<int>(bytes.size()), 1), 1);
            ASSERT_GT(unpacked.Pack(PathOf("case.yqr").c_str()), 0);
            ASSERT_EQ(unpacked.Close(), 1);
        }
        host_->calls = 0;
        ASSERT_TRUE(replay_->OpenReplay(PathOf("case.yqr").c_str()));
        ASSERT_TRUE(WaitFor([&] {
            const int state = replay_->GetReplayState();
            return state == RS_PLAYING || (state == RS_IDLE && !K2DPlay::IsLoaderRunning());
        }));
        while (replay_->GetReplayState() == RS_PLAYING && replay_->PlayFrame()) {
        }
        ASSERT_TRUE(WaitFor(
            [&] { return replay_->GetReplayState() == RS_IDLE && !K2DPlay::IsLoaderRunning(); }));
        EXPECT_EQ(replay_->GetPlayResult(), c.result);
        if (c.result == YQ_PLAY_FINISHED) {
            EXPECT_EQ(host_->calls.load(), 10);  // nine cameras and the text
        } else {
            EXPECT_EQ(host_->calls.load(), 0);
        }
        EXPECT_EQ(TempFiles(), 0);
    }
}

// The state reads idle only once a new open can succeed: right after a failed load turns the
// state idle, the next open is accepted, round after round.
TEST_F(HostileInputTest, AnOpenRightAfterAFailedLoadIsAccepted) {
    const std::vector<uint8_t> foreign = test::PackSyncFlushed(std::vector<uint8_t>(64, 'x'));
    ASSERT_TRUE(test::WriteFile(PathOf("foreign.yqr"), foreign));
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(replay_->OpenReplay(PathOf("foreign.yqr").c_str())) << "round " << round;
        ASSERT_TRUE(WaitForState(RS_IDLE));
        ASSERT_EQ(replay_->GetPlayResult(), YQ_PLAY_NOT_REPLAY) << "round " << round;
    }
    ASSERT_TRUE(WaitFor([] { return !K2DPlay::IsLoaderRunning(); }));
    EXPECT_EQ(TempFiles(), 0);
}

// A budget far smaller than the tables: a first bank over it fails the load, a later bank over
// it ends the playback where it would begin, and nothing is left allocated either way.
TEST_F(HostileInputTest, ATableOverTheBudgetIsNeverHeld) {
    test::ReplayFileBuilder file(3);
    for (int bank = 1; bank <= 3; ++bank) {
        // One kind-0 draw list per bank (it ends the lead-in); bank 3 also holds 200 aux
        // commands of 1,000 bytes, far more than the budget below.
        std::vector<uint16_t> ids(bank == 3 ? 201 : 1);
        ids[0] = file.Command(bank, test::CommandBuilder(11)
                                        .U8(1)
                                        .U8(0)
                                        .U8(0)
                                        .U8(static_cast<uint8_t>(bank))
                                        .Raw(std::vector<uint8_t>(15)));
        for (size_t i = 1; i < ids.size(); ++i)
            ids[i] = file.Command(bank, test::CommandBuilder(25)
                                            .I32(static_cast<int32_t>(i))
                                            .Raw(std::vector<uint8_t>(994)));
        file.Group(bank, 3 * bank, ids);
    }
    ASSERT_TRUE(file.Write(PathOf("three.yqr")));

    K2DPlay::SetBudgetForTesting(50'000);
    ASSERT_TRUE(replay_->OpenReplay(PathOf("three.yqr").c_str()));
    ASSERT_TRUE(WaitForState(RS_PLAYING));
    EXPECT_TRUE(replay_->PlayFrame());   // bank 1
    EXPECT_TRUE(replay_->PlayFrame());   // bank 2, then the swap onto the refused bank 3
    EXPECT_FALSE(replay_->PlayFrame());  // nothing of bank 3 is played
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_OVER_BUDGET);
    EXPECT_EQ(host_->calls.load(), 2);

    // Too small even for bank 1: the load fails.
    ASSERT_TRUE(WaitFor([] { return !K2DPlay::IsLoaderRunning(); }));
    K2DPlay::SetBudgetForTesting(20);
    ASSERT_TRUE(replay_->OpenReplay(PathOf("three.yqr").c_str()));
    ASSERT_TRUE(WaitFor(
        [&] { return replay_->GetReplayState() == RS_IDLE && !K2DPlay::IsLoaderRunning(); }));
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_OVER_BUDGET);
    EXPECT_EQ(TempFiles(), 0);
    K2DPlay::SetBudgetForTesting(0);
}

// Every phase of a load, against every kind of endless or huge input: Release in the middle of
// it ends the loader, which asks for the stop a few times at most once it is raised (and so
// never goes on reading, unpacking or walking), no host call begins after it, and nothing is
// left behind. Each input is first loaded whole, counting the loader's stop checks; then the
// loader is held at checks spread over that load (the start of the unpack, the reads, the
// lead-in, the seek index) and Release comes there.
TEST_F(HostileInputTest, ReleaseEndsTheLoaderInEveryPhaseOfEveryInput) {
    std::string fifo;
#if !defined(_WIN32)
    fifo = PathOf("fifo.yqr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer keeps it open (and filled) for the whole test.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::vector<uint8_t> garbage(4096, 0x78);
    ASSERT_GT(write(writer, garbage.data(), garbage.size()), 0);
#endif
    std::vector<std::string> inputs = EndlessInputs(fifo);
    // 256 MiB of zeros behind a complete layout: the unpack ends with the layout.
    GeneratedBank bomb;
    bomb.trailingZeros = int64_t{256} << 20;
    ASSERT_TRUE(test::WriteGeneratedReplay(PathOf("bomb.yqr"), bomb));
    inputs.push_back(PathOf("bomb.yqr"));
    // A bank of 240 MB that the budget allows: a long unpack and a long read.
    GeneratedBank large;
    large.commands = 30000;
    large.type = 1;
    large.blockSize = 8000;
    ASSERT_TRUE(test::WriteGeneratedReplay(PathOf("large.yqr"), large));
    inputs.push_back(PathOf("large.yqr"));
    // A lead-in of 13 million host calls.
    GeneratedBank leadIn;
    leadIn.groups = 200;
    leadIn.ids = 65535;
    ASSERT_TRUE(test::WriteGeneratedReplay(PathOf("leadin.yqr"), leadIn));
    inputs.push_back(PathOf("leadin.yqr"));

    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        // The whole load, to learn how many times the loader asks.
        Attach();
        StopChecks::Watch();
        ASSERT_TRUE(replay_->OpenReplay(input.c_str()));
        ASSERT_TRUE(WaitFor([&] { return LoadEnded(); }, 300000));
        const long long whole = StopChecks::goOn.load();
        ReleaseReplay();
        EXPECT_EQ(TempFiles(), 0);

        std::vector<long long> holds;
        for (long long hold :
             {1LL, 2LL, 10LL, whole / 8, whole / 4, whole / 2, whole * 3 / 4, whole - 1}) {
            if (hold >= 1 && hold <= whole && (holds.empty() || hold > holds.back()))
                holds.push_back(hold);
        }
        for (long long hold : holds) {
            SCOPED_TRACE("held at stop check " + std::to_string(hold) + " of " +
                         std::to_string(whole));
            Attach();
            StopChecks::Watch(hold, TempFolder());
            ASSERT_TRUE(replay_->OpenReplay(input.c_str()));
            ASSERT_TRUE(WaitFor([&] { return StopChecks::held.load() || LoadEnded(); }));
            const bool held = StopChecks::held.load();
            ReleaseReplay();
            EXPECT_FALSE(StopChecks::holdGaveUp.load());
            if (held) {
                // Asked again once the stop was raised (where the whole load asked again), and
                // ended there.
                if (hold < whole) {
                    EXPECT_GE(StopChecks::answeredStop.load(), 1);
                }
                EXPECT_LE(StopChecks::answeredStop.load(), StopChecks::kMaxAfterStop);
                // The unpack comes first and asks once per output chunk: the first checks
                // find it at its start, not after it has unpacked the whole input.
                if (hold <= 10) {
                    EXPECT_LE(StopChecks::tempBytesAtHold.load(),
                              (hold + 2) * KRepProgress::kUnpackOutputChunk);
                }
            }
            // The held check answered "go on", so the one call right after it may follow.
            EXPECT_LE(host_->lateCalls.load(), 1);
            EXPECT_FALSE(K2DPlay::IsLoaderRunning());
            EXPECT_EQ(TempFiles(), 0);
        }
        StopChecks::Unwatch();
    }
#if !defined(_WIN32)
    close(writer);
#endif
}

// The loader is inside a host call of the lead-in when Release comes, and that call returns
// only once the stop request is raised: not a single call follows it, and the loader ends
// after asking for the stop a few times at most, without walking the millions of calls left.
TEST_F(HostileInputTest, NoHostCallFollowsReleaseDuringTheLeadIn) {
    GeneratedBank leadIn;
    leadIn.groups = 200;
    leadIn.ids = 65535;
    ASSERT_TRUE(test::WriteGeneratedReplay(PathOf("leadin.yqr"), leadIn));
    for (long long heldCall : {1LL, 1000LL, 300000LL}) {
        SCOPED_TRACE(heldCall);
        Attach();
        host_->heldCall = heldCall;
        StopChecks::Watch();
        ASSERT_TRUE(replay_->OpenReplay(PathOf("leadin.yqr").c_str()));
        ASSERT_TRUE(WaitFor([&] { return host_->inHeldCall.load(); }));
        // Returns once the loader has ended (it waits for it without a limit).
        replay_->Release();
        replay_ = nullptr;
        EXPECT_FALSE(host_->holdGaveUp.load());
        EXPECT_EQ(host_->lateCalls.load(), 0);
        EXPECT_EQ(host_->calls.load(), heldCall);
        EXPECT_GE(StopChecks::answeredStop.load(), 1);
        EXPECT_LE(StopChecks::answeredStop.load(), StopChecks::kMaxAfterStop);
        EXPECT_FALSE(K2DPlay::IsLoaderRunning());
        StopChecks::Unwatch();
    }
    // Released, the module reports the playback as stopped to the next object.
    Attach();
    EXPECT_EQ(replay_->GetPlayResult(), YQ_PLAY_STOPPED);
}

}  // namespace
}  // namespace yq
