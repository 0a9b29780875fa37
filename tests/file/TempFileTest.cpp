// The temporary file: its path under the executable's directory, exclusive creation with a
// numbered suffix, the 260-byte path limit, and what recording and playback put into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "platform/System.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

class TempFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        UseExecutable(dir / "bin/game.exe");
    }
    void TearDown() override {
        platform::SetExecutablePathForTesting(nullptr);
        platform::SetLocalTimeForTesting(nullptr);
    }

    void UseExecutable(const std::string& path) {
        platform::SetExecutablePathForTesting(path.c_str());
    }
    // Stops the clock at 2026-12-22 13:30:00 local time, so names do not depend on when the
    // test runs or how long it takes.
    static std::string StopTheClock() {
        std::tm local{};
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 22;
        local.tm_hour = 13;
        local.tm_min = 30;
        local.tm_sec = 0;
        platform::SetLocalTimeForTesting(&local);
        return "20261222133000";
    }
    static std::string Stamp() {
        char stamp[64] = {};
        platform::FormatLocalTimeStamp(stamp, sizeof stamp);
        return stamp;
    }

    test::ScratchFolder dir;
};

TEST_F(TempFile, RecordingCreatesTheFolderAndStartsWithAClearedHeader) {
    KYQRFile file;
    file.SetHeaderInfo("before", 1);
    file.SetCaptureMark(3);
    const std::string before = Stamp();
    ASSERT_TRUE(file.CreateTemp(0));
    const std::string after = Stamp();
    const std::string path = file.TempPath();
    const std::string folder = dir / "bin/UserData/Temp/";
    ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
    const std::string name = path.substr(folder.size());
    EXPECT_TRUE(name == before + ".yqr" || name == after + ".yqr") << name;
    EXPECT_EQ(name.size(), 14u + 4u);

    EXPECT_EQ(file.Size(), KRepHeader::kSize);
    EXPECT_EQ(file.Tell(), KRepHeader::kSize);
    EXPECT_FALSE(file.HeaderCopy().HasMagic());
    EXPECT_EQ(file.CaptureMark(), 0);
    ASSERT_EQ(file.Close(), 1);
    EXPECT_EQ(test::ReadFile(path), std::vector<uint8_t>(KRepHeader::kSize, 0));
}

TEST_F(TempFile, PlaybackWritesNothingAndKeepsTheHeaderBlock) {
    KYQRFile file;
    file.SetHeaderInfo("kept", 9);
    ASSERT_TRUE(file.CreateTemp(1));
    EXPECT_EQ(file.Size(), 0);
    EXPECT_TRUE(file.HeaderCopy().HasMagic());
    EXPECT_EQ(file.HeaderCopy().Value(), 9);
}

TEST_F(TempFile, NamesTakenInTheSameSecondGetNumberedSuffixes) {
    const std::string stamp = StopTheClock();
    ASSERT_EQ(Stamp(), stamp);
    KYQRFile first, second, third;
    ASSERT_TRUE(first.CreateTemp(0));
    ASSERT_TRUE(second.CreateTemp(1));
    ASSERT_TRUE(third.CreateTemp(1));
    const std::string folder = dir / "bin/UserData/Temp/";
    EXPECT_EQ(first.TempPath(), folder + stamp + ".yqr");
    EXPECT_EQ(second.TempPath(), folder + stamp + "-1.yqr");
    EXPECT_EQ(third.TempPath(), folder + stamp + "-2.yqr");
    // The first file was not emptied by the others.
    EXPECT_EQ(first.Close(), 1);
    EXPECT_EQ(test::ReadFile(first.TempPath()).size(), static_cast<size_t>(KRepHeader::kSize));
}

TEST_F(TempFile, FailsOnlyWhenEveryNameIsTaken) {
    // Every name of the second is taken: the base name and "-1" .. "-999".
    const std::string stamp = StopTheClock();
    const std::string folder = dir / "bin/UserData/Temp/";
    ASSERT_TRUE(platform::MakeParentFolders(folder.c_str()));
    auto name = [&](int n) {
        std::string path = folder + stamp;
        if (n != 0) path += '-' + std::to_string(n);
        return path + ".yqr";
    };
    for (int n = 0; n < KYQRFile::kMaxNameAttempts; ++n)
        ASSERT_TRUE(test::WriteFile(name(n), {1}));
    KYQRFile full;
    EXPECT_FALSE(full.CreateTemp(0));
    EXPECT_FALSE(full.HasStream());
    EXPECT_STREQ(full.TempPath(), "");

    // One name set free is the one taken, and no other file is touched.
    ASSERT_TRUE(platform::RemoveFile(name(998).c_str()));
    KYQRFile file;
    ASSERT_TRUE(file.CreateTemp(0));
    EXPECT_EQ(file.TempPath(), name(998));
    EXPECT_EQ(test::ReadFile(name(999)), std::vector<uint8_t>{1});
}

TEST_F(TempFile, FailsWhileAStreamIsHeldOrWhenNoPathIsKnown) {
    KYQRFile file;
    ASSERT_TRUE(file.CreateTemp(1));
    const std::string path = file.TempPath();
    EXPECT_FALSE(file.CreateTemp(0));
    EXPECT_EQ(file.TempPath(), path);
    EXPECT_EQ(file.Size(), 0);  // the held file was not touched

    KYQRFile other;
    UseExecutable("");
    EXPECT_FALSE(other.CreateTemp(0));
    EXPECT_FALSE(other.HasStream());
    EXPECT_STREQ(other.TempPath(), "");
}

TEST_F(TempFile, PathMustFitTheBuffer) {
    // <directory>/UserData/Temp/ + 14 digits + ".yqr" + terminator must fit 260 bytes, so the
    // directory with its separator may be 227 characters long.
    const char sep = platform::kPathSeparator;
    std::string directory = dir.Path() + sep;
    while (directory.size() < 227) {
        // A name of up to 60 characters and its separator, never leaving the single character
        // that no name with its separator fits (how much is left depends on the scratch path).
        const size_t room = 227 - directory.size();
        size_t name = std::min<size_t>(room > 1 ? room - 1 : 1, 60);
        if (room - (name + 1) == 1) --name;
        directory += std::string(name, 'd') + sep;
    }
    ASSERT_EQ(directory.size(), 227u);
    ASSERT_TRUE(platform::MakeParentFolders((directory + "x").c_str()));

    UseExecutable(directory + "game");
    KYQRFile fits;
    ASSERT_TRUE(fits.CreateTemp(0));
    EXPECT_EQ(std::strlen(fits.TempPath()), 259u);

    const std::string longer = directory.substr(0, directory.size() - 1) + "e" + sep;
    ASSERT_TRUE(platform::MakeParentFolders((longer + "x").c_str()));
    UseExecutable(longer + "game");
    KYQRFile tooLong;
    EXPECT_FALSE(tooLong.CreateTemp(0));
    EXPECT_FALSE(tooLong.HasStream());
    EXPECT_FALSE(test::FileExists(longer + "UserData"));
}

TEST_F(TempFile, ExecutableWithoutSeparatorGetsTheFolderAppendedToItsName) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    UseExecutable("game");
    KYQRFile file;
    const bool created = file.CreateTemp(0);
    const std::string path = file.TempPath();
    file.Close();
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(created);
    EXPECT_EQ(path.rfind(std::string("game") + platform::kTempFolder, 0), 0u) << path;
    EXPECT_TRUE(test::FileExists(dir / path));
}

TEST_F(TempFile, RemoveTempOnlyOnceClosed) {
    KYQRFile file;
    EXPECT_FALSE(file.RemoveTemp());
    ASSERT_TRUE(file.CreateTemp(0));
    const std::string path = file.TempPath();
    EXPECT_FALSE(file.RemoveTemp());
    EXPECT_TRUE(test::FileExists(path));
    ASSERT_EQ(file.Close(), 1);
    EXPECT_TRUE(file.RemoveTemp());
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_STREQ(file.TempPath(), "");
    EXPECT_FALSE(file.RemoveTemp());
}

}  // namespace
}  // namespace yq
