// What the section readers of KYQRFile meet in a file, for tools that check a replay file or
// show where its bytes lie. The readers call an observer only when one is set (the module itself
// never sets one), and only to tell: nothing an observer does changes what is read or kept.
//
// Offsets are file offsets in the unpacked replay file. A fault carries a code and one number
// whose meaning depends on the code; the module keeps no message texts.
#pragma once

#include <cstdint>

namespace yq {

class IRepReadObserver {
  public:
    enum Section : int {
        kBankSection = 0,
        kPointSection = 1,
        kNamedRefSection = 2,
        kStringSection = 3,
    };

    enum Fault : int {
        kOffsetOutsideFile = 0,  // value: the section offset from the header
        kEndsEarly = 1,          // the section ends inside an entry or a count; value: 0
        kCountTooLarge = 2,      // value: the entry count, more than the rest of the file holds
        kBlockTooSmall = 3,      // value: the command entry's size field (below 2)
        kSizeWordDiffers = 4,    // value: the block's first word (the size field differs)
        kIdZero = 5,             // an entry with id 0; value: 0
        kIdRepeated = 6,         // value: the id, already present in the table
        kNegativeGroup = 7,      // value: the frame group (the read stops and closes the file)
        kGroupRepeated = 8,      // value: the frame group, already present in the frame map
        kGroupIdZero = 9,        // an id 0 in a frame group's list (offset: the id); value: 0
        kOverBudget = 10,        // the entries would take more memory than the reader's budget
    };

    virtual ~IRepReadObserver() = default;

    // A section read begins at `offset`. `index`: the bank number or point-table number; 0 for
    // the named-reference and string sections.
    virtual void OnSection(Section section, int index, int64_t offset) = 0;
    // An entry with this id starts at `offset`; `kept` tells whether the table took it. For a
    // bank section these are the command entries, with their type and block size.
    virtual void OnEntry(Section section, int64_t offset, uint16_t id, int type, int size,
                         bool kept) = 0;
    // A frame-group entry of a bank section starts at `offset`.
    virtual void OnGroup(int64_t offset, int32_t group, int idCount) = 0;
    virtual void OnFault(Section section, int64_t offset, Fault fault, int64_t value) = 0;
};

}  // namespace yq
