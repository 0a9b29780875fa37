// The platform layer, on whichever backend this build has (POSIX, or Win32 under wine): the
// thread life cycle with its still-active exit code, the start-failure seam, the lock and the
// condition variable, and the file-system services the temporary files use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"
#include "platform/KLockGuard.h"
#include "platform/ProcessFence.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "tests/support/ChildProcess.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace yq::platform {
namespace {

std::atomic<bool> g_release{false};
std::atomic<int> g_ran{0};

uint32_t WaitsForRelease() {
    while (!g_release.load())
        SleepMs(1);
    g_ran.fetch_add(1);
    return 7;
}

TEST(PlatformThread, ReportsStillActiveUntilTheEntryReturns) {
    g_release = false;
    g_ran = 0;
    uint32_t id = 0;
    ThreadHandle* thread = StartThread(WaitsForRelease, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(GetThreadExitCode(thread, &code));
    EXPECT_EQ(code, kThreadStillActive);
    g_release = true;
    WaitForThread(thread);
    ASSERT_TRUE(GetThreadExitCode(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(g_ran.load(), 1);
    CloseThread(thread);
}

uint32_t ReturnsTheStillActiveCode() {
    return kThreadStillActive;
}

TEST(PlatformThread, AnEntryReturningTheStillActiveCodeStillEnds) {
    ThreadHandle* thread = StartThread(ReturnsTheStillActiveCode, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForThread(thread);
    uint32_t code = kThreadStillActive;
    ASSERT_TRUE(GetThreadExitCode(thread, &code));
    EXPECT_NE(code, kThreadStillActive);  // a poller would wait for ever otherwise
    CloseThread(thread);
}

TEST(PlatformThread, StartFailureSeamAndNullHandles) {
    SetThreadStartFailureForTesting(true);
    EXPECT_EQ(StartThread(WaitsForRelease, nullptr), nullptr);
    SetThreadStartFailureForTesting(false);
    uint32_t code = 0;
    EXPECT_FALSE(GetThreadExitCode(nullptr, &code));
    WaitForThread(nullptr);
    CloseThread(nullptr);
    EXPECT_EQ(StartThread(nullptr, nullptr), nullptr);
}

// What a helper thread sees of its own priority: its nice value as the system reports it, and
// whether it reads itself below normal, before and after another thread raised it.
struct PriorityProbe {
    std::atomic<int> step{0};
    int normal = 0;
    bool lowered = false;
    int below = 0;
    bool readsBelow = false;
    int raised = 0;
    bool readsBelowAfterRaise = true;
    bool loweredAgain = false;
    bool raisedItself = false;
    int end = 0;
};

// The calling thread's priority as the system reports it, and what it reads below normal.
#if defined(_WIN32)
int OwnNice() {
    return GetThreadPriority(GetCurrentThread());
}
int BelowNormalOf(int) {
    return THREAD_PRIORITY_BELOW_NORMAL;
}
#else
int OwnNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}
int BelowNormalOf(int normal) {
    return std::min(19, normal + kBelowNormalNice);
}
#endif

void ProbePriority(void* context) {
    auto* probe = static_cast<PriorityProbe*>(context);
    probe->normal = OwnNice();
    probe->lowered = SetCurrentThreadBelowNormal(true);
    probe->below = OwnNice();
    probe->readsBelow = CurrentThreadBelowNormal();
    probe->step.store(1);
    while (probe->step.load() != 2)
        SleepMs(1);
    probe->raised = OwnNice();
    probe->readsBelowAfterRaise = CurrentThreadBelowNormal();
    probe->loweredAgain = SetCurrentThreadBelowNormal(true);
    probe->raisedItself = SetCurrentThreadBelowNormal(false);
    probe->end = OwnNice();
}

TEST(PlatformThread, AHelperGoesBelowNormalAndAnotherThreadBringsItBack) {
    // Only threads the module started have a priority of the module's to change.
    EXPECT_FALSE(SetCurrentThreadBelowNormal(true));
    EXPECT_FALSE(CurrentThreadBelowNormal());
    RaiseThreadToNormal(nullptr);

    PriorityProbe probe;
    ThreadHandle* thread = StartHelperThread(&ProbePriority, &probe);
    ASSERT_NE(thread, nullptr);
    while (probe.step.load() != 1)
        SleepMs(1);
    const bool lowered = probe.lowered;
    if (lowered) RaiseThreadToNormal(thread);
    probe.step.store(2);
    WaitForThread(thread);
    CloseThread(thread);
    if (!lowered) GTEST_SKIP() << "this process may not bring a thread back to normal priority";
    EXPECT_EQ(probe.below, BelowNormalOf(probe.normal));
    EXPECT_TRUE(probe.readsBelow);
    EXPECT_EQ(probe.raised, probe.normal);
    EXPECT_FALSE(probe.readsBelowAfterRaise);
    EXPECT_TRUE(probe.loweredAgain);
    EXPECT_TRUE(probe.raisedItself);
    EXPECT_EQ(probe.end, probe.normal);
}

#if defined(__linux__)
// The calling thread's time slice in nanoseconds as the kernel reports it; -1 where it does not.
long long OwnSliceNs() {
    FILE* file = std::fopen("/proc/thread-self/sched", "r");
    if (file == nullptr) return -1;
    long long slice = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "se.slice", 8) != 0) continue;
        const char* colon = std::strchr(line, ':');
        if (colon != nullptr) slice = std::atoll(colon + 1);
    }
    std::fclose(file);
    return slice;
}

struct SliceProbe {
    int starterNice = 0;
    int nice = 0;
    bool madeShort = false;
    long long atStart = 0;
    long long madeShortSlice = 0;
    long long belowNormal = 0;
    long long raised = 0;
    long long madeDefault = 0;
};

void ProbeSlice(void* context) {
    auto* probe = static_cast<SliceProbe*>(context);
    probe->atStart = OwnSliceNs();
    probe->madeShort = SetCurrentThreadShortSlices(true);
    probe->nice = OwnNice();
    probe->madeShortSlice = OwnSliceNs();
    SetCurrentThreadBelowNormal(true);
    probe->belowNormal = OwnSliceNs();
    SetCurrentThreadBelowNormal(false);
    probe->raised = OwnSliceNs();
    SetCurrentThreadShortSlices(false);
    probe->madeDefault = OwnSliceNs();
}

// Whether this kernel keeps a slice a thread asks for: a plain thread asks for 200 us.
bool KernelKeepsCustomSlices() {
    bool kept = false;
    std::thread([&] {
        struct {
            uint32_t size, policy;
            uint64_t flags;
            int32_t nice;
            uint32_t priority;
            uint64_t runtime, deadline, period;
        } attr{};
        attr.size = sizeof attr;
        attr.nice = OwnNice();
        attr.runtime = 200000;
        kept = syscall(SYS_sched_setattr, 0, &attr, 0u) == 0 && OwnSliceNs() == 200000;
    }).join();
    return kept;
}

TEST(PlatformThread, AModuleThreadTakesShortSlicesAndGivesThemBack) {
    EXPECT_FALSE(SetCurrentThreadShortSlices(true)) << "not a thread the module started";
    long long defaultSlice = -1;
    std::thread([&] { defaultSlice = OwnSliceNs(); }).join();

    SliceProbe probe;
    probe.starterNice = OwnNice();
    ThreadHandle* thread = StartHelperThread(&ProbeSlice, &probe);
    ASSERT_NE(thread, nullptr);
    WaitForThread(thread);
    CloseThread(thread);
    EXPECT_EQ(probe.nice, probe.starterNice);
    if (!KernelKeepsCustomSlices()) GTEST_SKIP() << "the kernel keeps no custom time slice";
    EXPECT_TRUE(probe.madeShort);
    const long long shortSlice = static_cast<long long>(kShortSliceUs) * 1000;
    ASSERT_NE(defaultSlice, shortSlice);
    EXPECT_EQ(probe.atStart, defaultSlice);
    EXPECT_EQ(probe.madeShortSlice, shortSlice);
    // A change of the nice value leaves the slice as it was.
    EXPECT_EQ(probe.belowNormal, shortSlice);
    EXPECT_EQ(probe.raised, shortSlice);
    EXPECT_EQ(probe.madeDefault, defaultSlice);
}
#endif

// What a helper saw of its own affinity while it avoided a processor, step by step.
struct AvoidProbe {
    int processor = -1;  // the one the helper ran on when it started
    bool avoided = false;
    int readsAvoided = -1;
    bool mayRunOnIt = true;
    int ranOn = -1;
    bool othersKept = true;
    bool restored = false;
    bool mayRunOnItAgain = false;
    int readsAvoidedAfterRestore = 0;
    bool unavoidable = true;
    int readsAvoidedAfterUnavoidable = 0;
    // A helper started by the helper while it avoided `processor`.
    int childReadsAvoided = -1;
    bool childMayRunOnIt = true;
    bool childRestored = false;
    bool childMayRunOnItAfterRestore = false;
    // The system refusing: nothing changes and the thread is not asked again.
    bool refused = true;
    int readsAvoidedAfterRefusal = 0;
    bool askedAgain = true;
};

constexpr int kProcessorsProbed = 64;

void ProbeChild(void* context) {
    auto* probe = static_cast<AvoidProbe*>(context);
    probe->childReadsAvoided = CurrentThreadAvoidedProcessor();
    probe->childMayRunOnIt = CurrentThreadMayRunOn(probe->processor);
    probe->childRestored = KeepCurrentThreadOffProcessor(-1);
    probe->childMayRunOnItAfterRestore = CurrentThreadMayRunOn(probe->processor);
}

void ProbeAvoidance(void* context) {
    auto* probe = static_cast<AvoidProbe*>(context);
    const int p = probe->processor = CurrentProcessor();
    bool before[kProcessorsProbed];
    for (int i = 0; i < kProcessorsProbed; ++i)
        before[i] = CurrentThreadMayRunOn(i);
    probe->avoided = KeepCurrentThreadOffProcessor(p);
    probe->readsAvoided = CurrentThreadAvoidedProcessor();
    probe->mayRunOnIt = CurrentThreadMayRunOn(p);
    // The system moves a thread off a processor its new affinity lacks before the call returns.
    probe->ranOn = CurrentProcessor();
    for (int i = 0; i < kProcessorsProbed; ++i) {
        if (i != p && before[i] != CurrentThreadMayRunOn(i)) probe->othersKept = false;
    }
    ThreadHandle* child = StartHelperThread(&ProbeChild, probe);
    WaitForThread(child);
    CloseThread(child);
    probe->restored = KeepCurrentThreadOffProcessor(-1);
    probe->mayRunOnItAgain = CurrentThreadMayRunOn(p);
    probe->readsAvoidedAfterRestore = CurrentThreadAvoidedProcessor();
    // A processor outside the allowed ones cannot be avoided: an avoidance in effect goes.
    KeepCurrentThreadOffProcessor(p);
    probe->unavoidable = KeepCurrentThreadOffProcessor(1 << 20);
    probe->readsAvoidedAfterUnavoidable = CurrentThreadAvoidedProcessor();
    SetThreadAffinityFailureForTesting(true);
    probe->refused = KeepCurrentThreadOffProcessor(p);
    probe->readsAvoidedAfterRefusal = CurrentThreadAvoidedProcessor();
    SetThreadAffinityFailureForTesting(false);
    probe->askedAgain = KeepCurrentThreadOffProcessor(p);
}

TEST(PlatformThread, AHelperKeepsOffAProcessorAndGetsItBack) {
    // Only threads the module started narrow their own affinity; the host's are never touched.
    EXPECT_FALSE(KeepCurrentThreadOffProcessor(CurrentProcessor()));
    EXPECT_EQ(CurrentThreadAvoidedProcessor(), -1);
    if (UsableProcessors() < 2) GTEST_SKIP() << "a single processor: nothing to avoid";

    AvoidProbe probe;
    ThreadHandle* thread = StartHelperThread(&ProbeAvoidance, &probe);
    ASSERT_NE(thread, nullptr);
    WaitForThread(thread);
    CloseThread(thread);
    ASSERT_GE(probe.processor, 0);
    EXPECT_TRUE(probe.avoided);
    EXPECT_EQ(probe.readsAvoided, probe.processor);
    EXPECT_FALSE(probe.mayRunOnIt);
    EXPECT_NE(probe.ranOn, probe.processor);
    EXPECT_TRUE(probe.othersKept);
    // The child started on its starter's narrowed affinity but knows the whole allowed set.
    EXPECT_EQ(probe.childReadsAvoided, probe.processor);
    EXPECT_FALSE(probe.childMayRunOnIt);
    EXPECT_TRUE(probe.childRestored);
    EXPECT_TRUE(probe.childMayRunOnItAfterRestore);
    EXPECT_TRUE(probe.restored);
    EXPECT_TRUE(probe.mayRunOnItAgain);
    EXPECT_EQ(probe.readsAvoidedAfterRestore, -1);
    EXPECT_FALSE(probe.unavoidable);
    EXPECT_EQ(probe.readsAvoidedAfterUnavoidable, -1);
    EXPECT_FALSE(probe.refused);
    EXPECT_EQ(probe.readsAvoidedAfterRefusal, -1);
    EXPECT_FALSE(probe.askedAgain);
}

#if defined(__linux__)
struct SingleProbe {
    int processor = -1;
    bool avoided = true;
    int readsAvoided = 0;
    bool mayRunOnIt = false;
};

void ProbeSingle(void* context) {
    auto* probe = static_cast<SingleProbe*>(context);
    probe->processor = CurrentProcessor();
    probe->avoided = KeepCurrentThreadOffProcessor(probe->processor);
    probe->readsAvoided = CurrentThreadAvoidedProcessor();
    probe->mayRunOnIt = CurrentThreadMayRunOn(probe->processor);
}

TEST(PlatformThread, AHelperAllowedOneProcessorStaysOnIt) {
    // A host that pinned its thread to one processor: the helpers it starts inherit that, and
    // avoiding the one processor would leave them nowhere to run.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    SingleProbe probe;
    ThreadHandle* thread = StartHelperThread(&ProbeSingle, &probe);
    if (thread != nullptr) {
        WaitForThread(thread);
        CloseThread(thread);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(probe.avoided);
    EXPECT_EQ(probe.readsAvoided, -1);
    EXPECT_TRUE(probe.mayRunOnIt);
}
#endif

TEST(PlatformLock, GuardsACounterAcrossThreads) {
    static KCriticalSection section;
    static int counter = 0;
    counter = 0;
    auto entry = []() -> uint32_t {
        for (int i = 0; i < 10000; ++i) {
            KLockGuard guard(section);
            ++counter;
        }
        return 0;
    };
    ThreadHandle* a = StartThread(entry, nullptr);
    ThreadHandle* b = StartThread(entry, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    WaitForThread(a);
    WaitForThread(b);
    CloseThread(a);
    CloseThread(b);
    EXPECT_EQ(counter, 20000);
}

// The store-then-load pattern of the capture gate: each side raises its flag, passes its fence
// and reads the other's flag. Without fences a processor may let the load overtake its own store,
// so that both read 0; with either pair of fences at least one side must see the other's flag.
TEST(PlatformFence, EachPairOfFencesLetsAtLeastOneSideSeeTheOther) {
    const bool pairs[] = {HasHeavyFence(), false};
    for (const bool heavy : pairs) {
        SCOPED_TRACE(heavy ? "light and heavy fence" : "full fences");
        std::atomic<int> frequentFlag{0};
        std::atomic<int> rareFlag{0};
        std::atomic<int> go{0};
        std::atomic<int> done{0};
        int rareSaw = 0;
        constexpr int kRounds = 20000;
        std::thread rare([&] {
            for (int round = 1; round <= kRounds; ++round) {
                while (go.load(std::memory_order_acquire) != round) {
                }
                rareFlag.store(1, std::memory_order_relaxed);
                RareSideFence(heavy);
                rareSaw = frequentFlag.load(std::memory_order_relaxed);
                done.store(round, std::memory_order_release);
            }
        });
        int bothMissed = 0;
        for (int round = 1; round <= kRounds; ++round) {
            frequentFlag.store(0, std::memory_order_relaxed);
            rareFlag.store(0, std::memory_order_relaxed);
            go.store(round, std::memory_order_release);
            frequentFlag.store(1, std::memory_order_relaxed);
            FrequentSideFence(heavy);
            const int frequentSaw = rareFlag.load(std::memory_order_relaxed);
            while (done.load(std::memory_order_acquire) != round) {
            }
            if (frequentSaw == 0 && rareSaw == 0) ++bothMissed;
        }
        rare.join();
        EXPECT_EQ(bothMissed, 0);
    }
}

TEST(PlatformCondVar, AWaitWithNothingToWakeItTimesOut) {
    KCriticalSection section;
    KCondVar wake;
    KLockGuard guard(section);
    for (int milliseconds : {-5, 0, 20})
        EXPECT_FALSE(wake.Wait(section, milliseconds)) << milliseconds;
}

// Two threads hand a turn back and forth, each waking the other: every wait must end through
// a wake (a lost wake shows as a timeout, and the exchange then stops at once).
TEST(PlatformCondVar, WakesHandATurnBackAndForth) {
    static KCriticalSection section;
    static KCondVar wake;
    static int turn = 0;  // 0: the test's thread, 1: the other one
    static int rounds = 0;
    static bool timedOut = false;
    constexpr int kRounds = 200;
    constexpr int kPatienceMs = 30000;
    turn = 0;
    rounds = 0;
    timedOut = false;
    auto other = []() -> uint32_t {
        KLockGuard guard(section);
        while (rounds < kRounds && !timedOut) {
            while (turn != 1 && !timedOut) {
                if (!wake.Wait(section, kPatienceMs)) timedOut = true;
            }
            ++rounds;
            turn = 0;
            wake.WakeAll();
        }
        return 0;
    };
    ThreadHandle* thread = StartThread(other, nullptr);
    ASSERT_NE(thread, nullptr);
    {
        KLockGuard guard(section);
        for (int i = 0; i < kRounds && !timedOut; ++i) {
            turn = 1;
            wake.WakeAll();
            while (turn != 0 && !timedOut) {
                if (!wake.Wait(section, kPatienceMs)) timedOut = true;
            }
        }
        wake.WakeAll();
    }
    WaitForThread(thread);
    CloseThread(thread);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(rounds, kRounds);
}

// Making pages resident ahead of their writes leaves every byte as it was, written or not, for
// a range that starts and ends inside a page. Only Linux can do it.
TEST(PlatformSystem, PopulatingPagesForWritingChangesNoByte) {
    constexpr size_t kPage = 4096;
    std::vector<uint8_t> memory(kPage * 6, 0);
    for (size_t i = kPage; i < kPage * 3 + 100; ++i)
        memory[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::vector<uint8_t> before = memory;
#if defined(_WIN32)
    EXPECT_FALSE(platform::PopulateForWrite(memory.data() + kPage / 2 + 3, kPage * 4));
#else
    EXPECT_TRUE(platform::PopulateForWrite(memory.data() + kPage / 2 + 3, kPage * 4));
    EXPECT_TRUE(platform::PopulateForWrite(memory.data() + 5, 0));
#endif
    EXPECT_EQ(memory, before);
}

TEST(PlatformSystem, ExecutablePathAndItsTestOverride) {
    char buffer[4096];
    size_t n = GetExecutablePath(buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::strlen(buffer), n);
    std::string path(buffer);
#if defined(_WIN32)
    // A drive path with backslashes, such as "Z:\\work\\build\\bin\\test_platform.exe".
    ASSERT_GT(path.size(), 3u);
    EXPECT_EQ(path[1], ':') << path;
    EXPECT_EQ(path[2], '\\') << path;
    const std::string program = "\\test_platform.exe";
#else
    EXPECT_EQ(path[0], '/');
    const std::string program = "/test_platform";
#endif
    ASSERT_GE(path.size(), program.size());
    EXPECT_EQ(path.substr(path.size() - program.size()), program) << path;
    EXPECT_EQ(GetExecutablePath(buffer, 2), 0u);  // does not fit
    SetExecutablePathForTesting("/games/client/game.bin");
    n = GetExecutablePath(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/games/client/game.bin");
    EXPECT_EQ(n, 22u);
    SetExecutablePathForTesting(nullptr);
    GetExecutablePath(buffer, sizeof buffer);
    EXPECT_STRNE(buffer, "/games/client/game.bin");
}

TEST(PlatformSystem, LocalTimeStampHasFourteenDigits) {
    char stamp[64];
    ASSERT_EQ(FormatLocalTimeStamp(stamp, sizeof stamp), 14u);
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    EXPECT_EQ(FormatLocalTimeStamp(stamp, 10), 0u);  // too small for the stamp
}

TEST(PlatformSystem, LocalTimeStampIsTheLocalTimeNow) {
    // Taken between two readings of the clock, the stamp equals one of them (local time, not
    // UTC; month from 1, 24-hour clock).
    std::time_t before = std::time(nullptr);
    char stamp[64];
    ASSERT_EQ(FormatLocalTimeStamp(stamp, sizeof stamp), 14u);
    std::time_t after = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        char expected[64];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%Y%m%d%H%M%S", std::localtime(&t)), 0u);
        matched = std::strcmp(stamp, expected) == 0;
    }
    EXPECT_TRUE(matched) << stamp;
}

TEST(PlatformSystem, FoldersAreCreatedAndFilesCreatedExclusively) {
    const std::string sep(1, kPathSeparator);
    std::string root = testing::TempDir() + "yq_platform_" + std::to_string(getpid());
    std::string file = root + sep + "a" + sep + "b" + sep + "c.yqr";
    ASSERT_TRUE(MakeParentFolders(file.c_str()));
    EXPECT_TRUE(MakeParentFolders(file.c_str()));  // already there
    std::FILE* first = CreateFileExclusive(file.c_str());
    ASSERT_NE(first, nullptr);
    // Binary and open for reading too: a line feed stays one byte, and the bytes read back
    // through the same stream.
    const char written[] = {'a', '\n', '\r', 'b', '\x1a', 'c'};
    ASSERT_EQ(std::fwrite(written, 1, sizeof written, first), sizeof written);
    ASSERT_EQ(std::fseek(first, 0, SEEK_SET), 0);
    char echoed[sizeof written] = {};
    ASSERT_EQ(std::fread(echoed, 1, sizeof echoed, first), sizeof written);
    EXPECT_EQ(std::memcmp(echoed, written, sizeof written), 0);
    std::fclose(first);
    EXPECT_EQ(CreateFileExclusive(file.c_str()), nullptr);  // taken: not emptied
    std::FILE* check = std::fopen(file.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, check), sizeof written);
    std::fclose(check);
    EXPECT_EQ(std::memcmp(bytes, written, sizeof written), 0);
    EXPECT_TRUE(RemoveFile(file.c_str()));
    EXPECT_FALSE(RemoveFile(file.c_str()));
    EXPECT_EQ(CreateFileExclusive(nullptr), nullptr);
}

TEST(PlatformSystem, ATruncatingCreateEmptiesAnEarlierFileAndWritesBinary) {
    const std::string sep(1, kPathSeparator);
    const std::string root = testing::TempDir() + "yq_truncating_" + std::to_string(getpid());
    const std::string file = root + sep + "journal";
    ASSERT_TRUE(MakeParentFolders(file.c_str()));
    const auto contents = [&file] {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        std::string bytes;
        if (in == nullptr) return std::string("(missing)");
        char buffer[64];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, got);
        std::fclose(in);
        return bytes;
    };
    // Created when missing, then emptied by the next create: each time only the new bytes.
    for (const std::string& written : {std::string("first, longer\n\r\x1a"), std::string("b\n")}) {
        std::FILE* out = CreateFileTruncating(file.c_str());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), out), written.size());
        std::fclose(out);
        EXPECT_EQ(contents(), written);
    }
    EXPECT_EQ(CreateFileTruncating((root + sep + "missing" + sep + "journal").c_str()), nullptr);
    EXPECT_EQ(CreateFileTruncating(root.c_str()), nullptr);  // a folder
    EXPECT_EQ(CreateFileTruncating(nullptr), nullptr);
    EXPECT_TRUE(RemoveFile(file.c_str()));
    std::filesystem::remove_all(root);
}

TEST(PlatformSystem, TheFolderOfAPathIsCheckedForWritingWithoutLeavingAnything) {
    const std::string sep(1, kPathSeparator);
    const std::string root = testing::TempDir() + "yq_writable_" + std::to_string(getpid());
    ASSERT_TRUE(MakeParentFolders((root + sep + "x").c_str()));
    const std::string plain = root + sep + "plain";
    std::FILE* f = CreateFileExclusive(plain.c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    EXPECT_TRUE(CanWriteFolderOf((root + sep + "out.rep").c_str()));
    EXPECT_TRUE(CanWriteFolderOf((root + sep).c_str()));
    EXPECT_TRUE(CanWriteFolderOf("in-the-current-folder.rep"));
    EXPECT_FALSE(CanWriteFolderOf((root + sep + "missing" + sep + "out.rep").c_str()));
    EXPECT_FALSE(CanWriteFolderOf((plain + sep + "out.rep").c_str()));
    EXPECT_FALSE(CanWriteFolderOf(nullptr));
#if !defined(_WIN32)
    // Permissions bind everyone but the superuser: the check is made as a player would make it.
    ASSERT_EQ(chmod(root.c_str(), 0555), 0);
    const int readOnly = test::AsUnprivilegedUser(
        [&] { return CanWriteFolderOf((root + sep + "out.rep").c_str()) ? 1 : 0; });
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const int writable = test::AsUnprivilegedUser(
        [&] { return CanWriteFolderOf((root + sep + "out.rep").c_str()) ? 1 : 0; });
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    EXPECT_EQ(readOnly, 0);
    EXPECT_EQ(writable, 1);
#endif
    // Only the plain file is left in the folder: a check leaves no probe behind.
    std::error_code error;
    int entries = 0;
    for (auto it = std::filesystem::directory_iterator(root, error);
         !error && it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1);
    std::filesystem::remove_all(root, error);
}

}  // namespace
}  // namespace yq::platform
