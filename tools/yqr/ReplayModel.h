// Everything of one unpacked replay file, read by the module's own section readers (KYQRFile)
// into the module's own tables, with a ReadLog of where every part lies. Each bank keeps its
// command table and frame map; the point tables are kept by number.
//
// Read order: every point table, the named references, the strings, then the banks in
// ascending order (a negative frame group makes the reader close the file, so what comes after
// it cannot be read).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ReadLog.h"
#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"

namespace yqr {

class ReplayModel {
  public:
    struct Bank {
        int number = 0;
        bool read = false;  // the section was reached
        bool ok = false;    // and read whole
        yq::KRepCommandDict commands;
        yq::KRepFrameMap frames;
    };
    struct PointTable {
        bool read = false;
        bool ok = false;
        yq::KRepPointDict points;
    };
    // One frame group in play order: banks ascending, groups ascending within a bank.
    struct GroupRef {
        int bank;
        int32_t group;
        yq::KRepFrameMap::IdSpan ids;  // valid while the model lives
    };

    // Reads every section of `file`, whose header has been read (ReadHeader) and checked.
    // `onBank` (may be empty) is told each bank number as it is read, for a progress bar.
    template <class OnBank>
    void Load(yq::KYQRFile& file, OnBank onBank);
    void Load(yq::KYQRFile& file) {
        Load(file, [](int) {});
    }

    const yq::KRepHeader& Header() const { return header_; }
    int BankCount() const { return header_.BankCount(); }
    // Banks 1..BankCount(); a bank the reader never reached is empty and has read false.
    Bank& GetBank(int number) { return *banks_[static_cast<size_t>(number - 1)]; }
    const Bank& GetBank(int number) const { return *banks_[static_cast<size_t>(number - 1)]; }
    int PointTableCount() const { return static_cast<int>(pointTables_.size()); }
    PointTable& GetPointTable(int table) { return *pointTables_[static_cast<size_t>(table)]; }
    // The point table that serves a bank (table (bank - 1) / 3); null when it was not read.
    yq::KRepPointDict* PointsOfBank(int bank);
    yq::KRepStringDict& Strings() { return strings_; }
    yq::KRepNamedRefDict& NamedRefs() { return namedRefs_; }
    bool StringsOk() const { return stringsOk_; }
    bool NamedRefsOk() const { return namedRefsOk_; }
    // False when the reader closed the file (a negative frame group) and stopped.
    bool ReadToEnd() const { return readToEnd_; }
    const ReadLog& Log() const { return log_; }
    long long FileSize() const { return fileSize_; }

    // Frame groups of all banks together.
    long long GroupCount() const;
    // Frees every bank's command table and frame map and every point table (what was read,
    // whether it was whole, and the read log stay), for a verb that needs no more of them.
    void DropTables();

    // Every frame group of every bank in play order.
    std::vector<GroupRef> Timeline() const;
    // The command of an id in a bank, null when the id does not resolve (playback passes over
    // it). Allocates nothing.
    const yq::KRepCommand* Command(int bank, uint16_t id);

  private:
    yq::KRepHeader header_;
    std::vector<std::unique_ptr<Bank>> banks_;
    std::vector<std::unique_ptr<PointTable>> pointTables_;
    yq::KRepStringDict strings_;
    yq::KRepNamedRefDict namedRefs_;
    bool stringsOk_ = false;
    bool namedRefsOk_ = false;
    bool readToEnd_ = true;
    long long fileSize_ = 0;
    ReadLog log_;
};

template <class OnBank>
void ReplayModel::Load(yq::KYQRFile& file, OnBank onBank) {
    header_ = file.HeaderCopy();
    fileSize_ = file.Size();
    file.SetReadObserver(&log_);
    const int banks = header_.BankCount();
    const int tables = yq::KRepHeader::PointTableOfBank(banks > 0 ? banks : 1) + 1;
    for (int t = 0; t < tables; ++t) {
        auto table = std::make_unique<PointTable>();
        if (file.HasStream()) {
            table->read = true;
            table->ok = file.ReadPoints(&table->points, static_cast<uint8_t>(t)) == 1;
            log_.EndSection(table->ok);
        }
        pointTables_.push_back(std::move(table));
    }
    if (file.HasStream()) {
        namedRefsOk_ = file.ReadNamedRefs(&namedRefs_) == 1;
        log_.EndSection(namedRefsOk_);
    }
    if (file.HasStream()) {
        stringsOk_ = file.ReadStrings(&strings_) == 1;
        log_.EndSection(stringsOk_);
    }
    for (int b = 1; b <= banks; ++b) {
        onBank(b);
        auto bank = std::make_unique<Bank>();
        bank->number = b;
        if (file.HasStream()) {
            bank->read = true;
            bank->ok = file.ReadBank(&bank->commands, &bank->frames, static_cast<uint8_t>(b)) == 1;
            log_.EndSection(bank->ok);
            if (!file.HasStream()) readToEnd_ = false;
        }
        banks_.push_back(std::move(bank));
    }
    file.SetReadObserver(nullptr);
}

}  // namespace yqr
