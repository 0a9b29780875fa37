// Test support for the recorder: a fixture that records through the facade into a folder of its
// own, and an independent reader of the packed replay file (the tests' zlib inflate plus a strict
// parser of the unpacked layout) so tests can check the bytes field by field.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "IYQReplay.h"
#include "record/K2DREC.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/HostItem.h"
#include "tests/support/ScratchFolder.h"

namespace yq::rectest {

using Bytes = std::vector<uint8_t>;
using test::ByteBuilder;
using test::Concat;
using test::HostItem;

struct CommandEntry {
    uint16_t id = 0;
    uint8_t type = 0;
    Bytes block;  // the whole block, size word included
};

struct BankSection {
    int32_t offset = 0;
    int32_t end = 0;
    std::vector<CommandEntry> commands;  // file order
    std::vector<std::pair<int32_t, std::vector<uint16_t>>> groups;
    std::vector<int32_t> index;  // id -> position in `commands`, -1 for none
    const CommandEntry* ById(uint16_t id) const;
    const std::vector<uint16_t>* Group(int32_t group) const;
    // The blocks listed under `group`, in listed order (empty when the group is absent).
    std::vector<Bytes> GroupBlocks(int32_t group) const;
};

template <size_t N>
struct TableSection {
    int32_t offset = 0;
    int32_t end = 0;
    std::vector<std::pair<uint16_t, std::array<uint8_t, N>>> entries;  // file order
    const std::array<uint8_t, N>* ById(uint16_t id) const {
        for (const auto& [entryId, bytes] : entries)
            if (entryId == id) return &bytes;
        return nullptr;
    }
};

struct StringSection {
    int32_t offset = 0;
    int32_t end = 0;
    std::vector<std::pair<uint16_t, std::string>> entries;  // file order
};

// The unpacked replay file, parsed without any of the module's readers.
struct ReplayImage {
    bool ok = false;
    std::string error;
    Bytes bytes;

    bool magicOk = false;
    uint8_t version = 0;
    Bytes text;  // the 32-byte field
    int32_t value = 0;
    uint8_t bankCount = 0;
    int32_t namedRefOffset = 0;
    int32_t pointOffsets[64] = {};
    int32_t stringOffset = 0;
    int32_t bankOffsets[128] = {};
    uint8_t captureMark = 0;
    bool v14AreaClean = false;  // bytes 818..1103 zero except the capture mark

    std::vector<BankSection> banks;       // banks[0] is bank 1
    std::vector<TableSection<8>> points;  // table k = 0 .. (bankCount - 1) / 3
    TableSection<9> namedRefs;
    StringSection strings;

    // Id of a text in the string section; 0 when absent.
    uint16_t StringId(const std::string& wanted) const;
    std::string StringById(uint16_t id) const;
    // The sections by file offset, e.g. {"bank1", "namedRefs", "points0", "strings"}; empty
    // unless they lie back to back from offset 1104 to the end of the file.
    std::vector<std::string> Layout() const;
};

ReplayImage ParseUnpacked(Bytes bytes);

// Records through the facade with the temporary folder under a fresh directory of its own.
class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    K2DREC* Recorder() const;
    // Waits until the state is RS_IDLE; false after `timeoutMs`.
    bool WaitForIdle(int timeoutMs = 60000);
    // Stops (expecting acceptance), waits for the writer and reads the packed file.
    ReplayImage StopAndRead(const std::string& name = "out.yqr");
    ReplayImage ReadPacked(const std::string& path);
    // Waits for the writer thread to end: a stop removes the journal and the temporary files
    // after the state is idle.
    static void WaitForWriterEnd();
    // Files currently in the temporary folder.
    std::vector<std::string> TempFiles() const;
    // A path below the test's folder; '/' in `name` becomes the platform's separator.
    std::string PathIn(std::string name) const;

    IYQReplay* replay = nullptr;
    test::ScratchFolder folder_{"yqrec"};
};

}  // namespace yq::rectest
