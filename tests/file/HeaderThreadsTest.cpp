// The header block shared by the host's thread (header info, capture mark) and the writer thread
// (bank count, offsets, writing the header out). Run under ThreadSanitizer this shows any race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

TEST(HeaderThreads, HostAndWriterShareTheBlockWithoutRaces) {
    test::ScratchFolder dir;
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "shared.rep").c_str(), "w+b"), 1);
    file.WriteHeader(nullptr);

    std::atomic<bool> started{false};
    std::thread writer([&] {
        KRepCommandDict commands;
        KRepFrameMap frames;
        KRepPointDict points;
        started = true;
        for (int bank = 0; bank < 100; ++bank) {
            file.WriteBank(&commands, &frames);
            if (bank % 3 == 2) file.WritePoints(&points);
            file.WriteHeader(nullptr);
            (void)file.HeaderCopy();
        }
    });
    while (!started) {
    }
    for (int i = 0; i < 200; ++i) {
        file.SetHeaderInfo(i % 2 == 0 ? "even" : "odd", i);
        file.SetCaptureMark(i % 2 == 0 ? 0 : 3);
        (void)file.HeaderCopy().BankCount();
    }
    file.SetHeaderInfo("done", 7);
    file.SetCaptureMark(3);
    writer.join();
    file.WriteHeader(nullptr);

    // Both sides' fields reached the file.
    file.ReadHeader();
    const KRepHeader header = file.HeaderCopy();
    EXPECT_EQ(header.BankCount(), 100);
    EXPECT_EQ(header.BankOffset(1), KRepHeader::kSize);
    EXPECT_EQ(header.Value(), 7);
    EXPECT_EQ(header.TextLength(), 4);
    EXPECT_EQ(header.CaptureMark(), 3);
    EXPECT_EQ(file.CheckMagic(), file.Size());
}

}  // namespace
}  // namespace yq
