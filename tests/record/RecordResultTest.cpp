// What the host learns about the end of a recording: finished, or kept in the temporary folder
// because packing failed, a write failed or Release ended it, with the path of the kept file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IYQReplay.h"
#include "platform/System.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Files.h"

namespace yq::rectest {
namespace {

std::string KeptPath(IYQReplay* replay) {
    char buffer[600] = {};
    const int length = replay->GetKeptTempPath(buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

TEST_F(RecorderTest, TheResultSaysHowTheLastRecordingEndedAndWhereItsOnlyCopyIs) {
    replay->StartRecord("finished", 0);
    EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_NONE);
    replay->RecordCommand(0, 25, "");
    StopAndRead();
    EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_FINISHED);
    EXPECT_EQ(KeptPath(replay), "");

    // Packing fails (every name it could write to is taken): the unpacked file stays, and its
    // path is given.
    ASSERT_TRUE(test::TakeEveryPackingName(PathIn("unpacked.yqr")));
    replay->StartRecord("unpacked", 0);
    replay->RecordCommand(0, 25, "");
    ASSERT_EQ(replay->StopRecord(PathIn("unpacked.yqr").c_str()), 1);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_KEPT_PACK_FAILED);
    // The unpacked file, and its journal beside it.
    std::vector<std::string> temps = TempFiles();
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_TRUE(std::filesystem::equivalent(KeptPath(replay), temps[0]));
    for (const std::string& temp : temps)
        std::filesystem::remove(temp);

    // Release during a recording: the next object reports it.
    replay->StartRecord("released", 0);
    replay->RecordCommand(0, 25, "");
    replay->Release();
    replay = CreateYqReplayInterface();
    EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_KEPT_RELEASED);
    temps = TempFiles();
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_TRUE(std::filesystem::equivalent(KeptPath(replay), temps[0]));
    Bytes bytes;
    ASSERT_TRUE(test::ReadFile(KeptPath(replay), &bytes));
    EXPECT_TRUE(ParseUnpacked(bytes).ok);
}

// A replay already at the path is replaced only by a complete packed file. When the packed
// file cannot be closed whole or moved into place, the earlier replay stays as it was, no part
// file is left beside it, and the recording is kept unpacked with its journal; when the
// temporary file itself cannot be closed whole either, the kept copy may lack what its close
// lost, and the result says that a write failed.
TEST_F(RecorderTest, TheNotesSayWhatARecordingHadToDrop) {
    const auto texts = [this](int count) {
        char text[16];
        for (int i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, "t%d", i);
            replay->RecordCommand(i / 1000, 23, "", text);
        }
    };
    const struct {
        const char* name;
        std::function<void()> run;
        int notes;
    } cases[] = {
        {"nothing dropped", [&] { texts(100); }, 0},
        {"one text more than the string table holds", [&] { texts(65536); },
         YQ_RECORD_NOTE_TABLE_FULL},
        {"one id more than a frame group holds",
         [&] {
             for (int i = 0; i <= 65535; ++i)
                 replay->RecordCommand(0, 25, "");
         },
         YQ_RECORD_NOTE_GROUP_FULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replay->StartRecord(c.name, 0);
        EXPECT_EQ(replay->GetRecordNotes(), 0);  // a start clears the last recording's
        c.run();
        EXPECT_EQ(replay->GetRecordNotes(), c.notes);  // known while the recording runs
        replay->PauseRecord();
        replay->StartRecord("resumed", 0);
        replay->RecordCommand(70, 23, "", "after the resume");
        const ReplayImage image = StopAndRead();
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(replay->GetRecordNotes(), c.notes);  // a resume keeps them, the end too
    }
}

TEST_F(RecorderTest, APackThatCannotCompleteKeepsTheEarlierReplayAtThePath) {
    using platform::InjectedFault;
    const std::string path = PathIn("match.yqr");
    replay->StartRecord("earlier", 0);
    replay->RecordCommand(0, 23, "", "the earlier one");
    ASSERT_TRUE(StopAndRead("match.yqr").ok);
    Bytes earlier;
    ASSERT_TRUE(test::ReadFile(path, &earlier));

    const struct {
        const char* what;
        InjectedFault fault;
        int failures;
        int result;
    } cases[] = {
        {"the packed file's close fails", InjectedFault::kCloseFile, 1, YQ_RECORD_KEPT_PACK_FAILED},
        {"the move into place fails", InjectedFault::kMoveFile, 1, YQ_RECORD_KEPT_PACK_FAILED},
        {"the temporary file's close fails too", InjectedFault::kCloseFile, 2,
         YQ_RECORD_KEPT_WRITE_FAILED},
        {"nothing fails", InjectedFault::kMoveFile, 0, YQ_RECORD_FINISHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        replay->StartRecord("later", 0);
        replay->RecordCommand(0, 23, "", "the later one");
        platform::FailNextForTesting(c.fault, c.failures);
        ASSERT_EQ(replay->StopRecord(path.c_str()), 1);
        ASSERT_TRUE(WaitForIdle());
        platform::FailNextForTesting(c.fault, 0);
        EXPECT_EQ(replay->GetRecordResult(), c.result);
        // The path and the test's own folders; no part file.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"UserData", "match.yqr"}));
        if (c.result == YQ_RECORD_FINISHED) {
            const ReplayImage image = ReadPacked(path);
            ASSERT_TRUE(image.ok) << image.error;
            EXPECT_NE(image.StringId("the later one"), 0);
            WaitForWriterEnd();
            EXPECT_TRUE(TempFiles().empty());
            continue;
        }
        Bytes now;
        ASSERT_TRUE(test::ReadFile(path, &now));
        EXPECT_TRUE(now == earlier) << "the earlier replay was replaced";
        const std::vector<std::string> temps = TempFiles();
        ASSERT_EQ(temps.size(), 2u);
        EXPECT_TRUE(std::filesystem::equivalent(KeptPath(replay), temps[0]));
        Bytes kept;
        ASSERT_TRUE(test::ReadFile(temps[0], &kept));
        EXPECT_TRUE(ParseUnpacked(kept).ok);
        for (const std::string& temp : temps)
            std::filesystem::remove(temp);
    }
}

#if !defined(_WIN32)
// Distinct commands enough to make the unpacked file `bytes` long, roughly.
void RecordBulk(IYQReplay* replay, int bytes) {
    for (int i = 0; i < bytes / 20; ++i)
        replay->RecordCommand(i * 3, 17, "xyz", i, i + 1, i + 2);
}

// The temporary file cannot take the recording (a full disk): the writer notices, packs
// nothing, keeps what it could write and says so; nothing appears at the final path.
TEST_F(RecorderTest, AFailedWriteIsNoFinishedFile) {
    const std::string finalPath = PathIn("match.yqr");
    const int status = test::WithFileSizeLimit(64 * 1024, [&] {
        replay->StartRecord("full disk", 0);
        RecordBulk(replay, 400 * 1024);
        if (replay->StopRecord(finalPath.c_str()) != 1) return 10;
        if (!WaitForIdle()) return 11;
        const int result = replay->GetRecordResult();
        // Waits for the writer thread, which has ended but is not joined yet: the child leaves
        // no thread behind (ThreadSanitizer's exit code would stand in for the result).
        replay->Release();
        return result;
    });
    EXPECT_EQ(status, YQ_RECORD_KEPT_WRITE_FAILED);
    EXPECT_FALSE(std::filesystem::exists(finalPath));
    // Kept as far as it could be written, with its journal.
    const std::vector<std::string> temps = TempFiles();
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(temps[1], temps[0] + ".jnl");
    EXPECT_LE(std::filesystem::file_size(temps[0]), 64u * 1024);
}
#endif

}  // namespace
}  // namespace yq::rectest
