// Writes replay files with the module's file classes, laid out as the recorder lays them out:
// banks 1, 2, 3, point table 0, banks 4, 5, 6, point table 1, ..., then the last bank, the named
// references, the last point table and the strings, and the header. Tables are filled by id in
// order of first appearance, so a caller names its ids directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "tests/support/CommandBuilder.h"

namespace yq {
class KYQRFile;
}

namespace yq::test {

class ReplayFileBuilder {
  public:
    // `banks` banks and the point tables they use, at least one.
    explicit ReplayFileBuilder(int banks);
    ~ReplayFileBuilder();
    ReplayFileBuilder(const ReplayFileBuilder&) = delete;
    ReplayFileBuilder& operator=(const ReplayFileBuilder&) = delete;

    // The header's text and value ("player test" and 7 unless set).
    void SetHeaderInfo(const char* text, int value);
    // The header's version byte, when it is not the writer's own.
    void SetVersion(uint8_t version);

    uint16_t String(const char* text);
    uint16_t NamedRef(int32_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint16_t nameId);
    // A point of point table `table` (the one banks 3k+1..3k+3 use).
    uint16_t Point(int table, int32_t x, int32_t y, int32_t z);
    // A command of bank `bank` (1-based); equal blocks share an id. 0 when the table takes no
    // more.
    uint16_t Command(int bank, const CommandBuilder& block);
    // Lists ids under a frame group of bank `bank`; any id may be named, known or not.
    void Group(int bank, int32_t group, const std::vector<uint16_t>& ids);

    // Writes the unpacked file into a temporary file and packs it to `path`. True on success.
    bool Write(const std::string& path);
    // Writes the unpacked file to `path`. True on success.
    bool WriteUnpacked(const std::string& path);

  private:
    void WriteSections(KYQRFile& file);

    std::string text_ = "player test";
    int value_ = 7;
    int version_ = -1;
    KRepStringDict strings_;
    KRepNamedRefDict refs_;
    std::vector<std::unique_ptr<KRepCommandDict>> commands_;
    std::vector<std::unique_ptr<KRepFrameMap>> frames_;
    std::vector<std::unique_ptr<KRepPointDict>> points_;
};

// The start of a hand-laid replay file of one bank: the header, then the three tables empty,
// then bank 1 (its bytes follow what this returns).
std::vector<uint8_t> OneBankAfterEmptyTables();

}  // namespace yq::test
