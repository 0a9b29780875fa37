// Writes packed replay files for the player tests with the file classes, laid out as the
// recorder lays them out: banks 1, 2, 3, point table 0, banks 4, 5, 6, point table 1, ..., then
// the last bank, the named references, the last point table and the strings, and the header.
// Tables are filled by id in order of first appearance, so a test names its ids directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "tests/play/BlockBuilder.h"

namespace yq::test {

class ReplayFileBuilder {
  public:
    explicit ReplayFileBuilder(int banks) {
        for (int i = 0; i < banks; ++i) {
            commands_.push_back(std::make_unique<KRepCommandDict>());
            frames_.push_back(std::make_unique<KRepFrameMap>());
        }
        for (int i = 0; i < (banks + 2) / 3; ++i)
            points_.push_back(std::make_unique<KRepPointDict>());
    }

    uint16_t String(const char* text) { return strings_.FindOrAdd(text, 0); }
    uint16_t NamedRef(int32_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint16_t nameId) {
        KRepNamedRef ref = KRepNamedRef::Make(value, b1, b2, b3, nameId);
        uint16_t id = 0;
        refs_.FindOrAdd(&ref, &id);
        return id;
    }
    // A point of point table `table` (the one banks 3k+1..3k+3 use).
    uint16_t Point(int table, int32_t x, int32_t y, int32_t z) {
        KRepPackedPoint p = KRepPackedPoint::Pack(KRepPoint{x, y, z});
        uint16_t id = 0;
        points_[table]->FindOrAdd(&p, &id);
        return id;
    }
    // A command of bank `bank` (1-based); equal blocks share an id.
    uint16_t Command(int bank, const BlockBuilder& block) {
        uint16_t id = 0;
        commands_[bank - 1]->FindOrAdd(KRepOwnedCommand::Adopt(block.Build()), &id);
        return id;
    }
    // Lists ids under a frame group of bank `bank`; any id may be named, known or not.
    void Group(int bank, int32_t group, const std::vector<uint16_t>& ids) {
        for (uint16_t id : ids)
            frames_[bank - 1]->Append(group, id);
    }

    // Writes the unpacked file into a temporary file and packs it to `path`. True on success.
    bool Write(const std::string& path) {
        KYQRFile file;
        if (!file.CreateTemp(0)) return false;
        file.SetHeaderInfo("player test", 7);
        int banks = static_cast<int>(commands_.size());
        for (int i = 1; i <= banks; ++i) {
            file.WriteBank(commands_[i - 1].get(), frames_[i - 1].get());
            if (i % 3 == 0 && i < banks) file.WritePoints(points_[(i - 1) / 3].get());
        }
        file.WriteNamedRefs(&refs_);
        if (!points_.empty()) file.WritePoints(points_.back().get());
        file.WriteStrings(&strings_);
        file.WriteHeader(nullptr);
        bool packed = file.Pack(path.c_str()) > 0;
        file.Close();
        file.RemoveTemp();
        return packed;
    }

  private:
    KRepStringDict strings_;
    KRepNamedRefDict refs_;
    std::vector<std::unique_ptr<KRepCommandDict>> commands_;
    std::vector<std::unique_ptr<KRepFrameMap>> frames_;
    std::vector<std::unique_ptr<KRepPointDict>> points_;
};

}  // namespace yq::test
