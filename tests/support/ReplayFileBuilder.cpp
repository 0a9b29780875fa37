/*
 * Collects the tables of a replay in memory, then writes them through the module's own KYQRFile.
 * String, NamedRef, Point and Command each look an entry up in a table, add it if needed and
 * return its id; Group then lists command ids under a group number of a bank's frame map. Both
 * writers share WriteSections: Write goes through a temporary file and packs it into the path,
 * WriteUnpacked writes to the path directly.
 */
#include "tests/support/ReplayFileBuilder.h"

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "tests/support/ByteBuilder.h"

namespace yq::test {

ReplayFileBuilder::ReplayFileBuilder(int banks) {
    for (int i = 0; i < banks; ++i) {
        commands_.push_back(std::make_unique<KRepCommandDict>());
        frames_.push_back(std::make_unique<KRepFrameMap>());
    }
    // One point table for every three banks, rounded up, and one even without banks: 3 banks give
    // 5 / 3 = 1 table, 4 banks give 6 / 3 = 2.
    const int tables = banks > 0 ? (banks + 2) / 3 : 1;
    for (int i = 0; i < tables; ++i)
        points_.push_back(std::make_unique<KRepPointDict>());
}

ReplayFileBuilder::~ReplayFileBuilder() = default;

void ReplayFileBuilder::SetHeaderInfo(const char* text, int value) {
    text_ = text;
    value_ = value;
}

void ReplayFileBuilder::SetVersion(uint8_t version) {
    version_ = version;
}

uint16_t ReplayFileBuilder::String(const char* text) {
    return strings_.FindOrAdd(text, 0);
}

uint16_t ReplayFileBuilder::NamedRef(int32_t value, uint8_t b1, uint8_t b2, uint8_t b3,
                                     uint16_t nameId) {
    KRepNamedRef ref = KRepNamedRef::Make(value, b1, b2, b3, nameId);
    uint16_t id = 0;
    refs_.FindOrAdd(&ref, &id);
    return id;
}

uint16_t ReplayFileBuilder::Point(int table, int32_t x, int32_t y, int32_t z) {
    KRepPackedPoint p = KRepPackedPoint::Pack(KRepPoint{x, y, z});
    uint16_t id = 0;
    points_[static_cast<size_t>(table)]->FindOrAdd(&p, &id);
    return id;
}

// Banks count from 1 here and in Group, while Point counts its tables from 0.
uint16_t ReplayFileBuilder::Command(int bank, const CommandBuilder& block) {
    uint16_t id = 0;
    commands_[static_cast<size_t>(bank - 1)]->FindOrAdd(KRepOwnedCommand::Adopt(block.Build()),
                                                        &id);
    return id;
}

void ReplayFileBuilder::Group(int bank, int32_t group, const std::vector<uint16_t>& ids) {
    for (uint16_t id : ids)
        frames_[static_cast<size_t>(bank - 1)]->Append(group, id);
}

void ReplayFileBuilder::WriteSections(KYQRFile& file) {
    file.SetHeaderInfo(text_.c_str(), value_);
    const int banks = static_cast<int>(commands_.size());
    for (int i = 1; i <= banks; ++i) {
        file.WriteBank(commands_[static_cast<size_t>(i - 1)].get(),
                       frames_[static_cast<size_t>(i - 1)].get());
        // A point table follows every third bank, but the last table waits until after the named
        // references. With 4 banks, table 0 comes after bank 3 and table 1 after the references;
        // with 3 banks, the only table comes after the references.
        if (i % 3 == 0 && i < banks)
            file.WritePoints(points_[static_cast<size_t>(i - 1) / 3].get());
    }
    file.WriteNamedRefs(&refs_);
    file.WritePoints(points_.back().get());
    file.WriteStrings(&strings_);
    // A negative version_ leaves the header's version alone. The override has to precede
    // WriteHeader to get into the file.
    if (version_ >= 0) file.Header().SetVersion(static_cast<uint8_t>(version_));
    file.WriteHeader(nullptr);
}

bool ReplayFileBuilder::Write(const std::string& path) {
    KYQRFile file;
    if (!file.CreateTemp(0)) return false;
    WriteSections(file);
    // The result is kept so that the temporary file is closed and removed after a failed pack as
    // well.
    const bool packed = file.Pack(path.c_str()) > 0;
    file.Close();
    file.RemoveTemp();
    return packed;
}

bool ReplayFileBuilder::WriteUnpacked(const std::string& path) {
    KYQRFile file;
    if (file.Open(path.c_str(), "w+b") != 1) return false;
    // Room for the header before the sections; it is written again, filled in, at the end.
    file.WriteHeader(nullptr);
    WriteSections(file);
    return file.Close() == 1;
}

std::vector<uint8_t> OneBankAfterEmptyTables() {
    const int32_t tables = KRepHeader::kSize;
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    header.SetPointOffset(0, tables);
    header.SetNamedRefOffset(tables + 4);
    header.SetStringOffset(tables + 8);
    header.SetBankCount(1);
    // The three 4-byte zeros take up tables to tables + 11, so this offset is exactly the length
    // of the data: bank 1 is announced, but no byte of it follows.
    header.SetBankOffset(1, tables + 12);
    return ByteBuilder().Raw(header.Data(), KRepHeader::kSize).I32(0).I32(0).I32(0).Get();
}

}  // namespace yq::test
