#include "model/KRepCommand.h"

#include <cstdlib>
#include <cstring>

#include "model/LittleEndian.h"

namespace yq {

namespace {

// The size word is 16 bits and covers itself, so a block spans 2..65535 bytes.
constexpr int kMinBlockSize = 2;
constexpr int kMaxBlockSize = 65535;

}  // namespace

void KRepCommand::Clear() {
    type_ = 0;
    block_ = nullptr;
}

bool KRepCommand::Allocate(int32_t type, int size) {
    type_ = type;
    block_ = nullptr;
    if (size == 0) size = DefaultSize(type);
    if (size < kMinBlockSize || size > kMaxBlockSize) return false;
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (block == nullptr) return false;
    EncodeU16(block, static_cast<uint16_t>(size));
    block_ = block;
    return true;
}

int KRepCommand::DefaultSize(int32_t type) {
    switch (type) {
        case 0:
        case 1:
        case 9:
        case 16:
        case 17:
            return 14;
        case 2:
            return 9;
        case 4:
        case 11:
            return 6;
        case 5:
        case 25:
            return 2;
        case 6:
        case 7:
        case 8:
        case 23:
            return 4;
        case 10:
        case 20:
            return 10;
        case 12:
            return 7;
        case 13:
            return 33;
        case 14:
            return 27;
        case 15:
            return 21;
        case 18:
            return 19;
        case 19:
            return 8;
        case 21:
            return 18442;
        case 22:
            return 13;
        case 24:
            return 12;
        default:  // type 3, negative types and types above 25 have no block of their own
            return 0;
    }
}

bool KRepCommand::CopyFrom(const KRepCommand* other) {
    if (other == nullptr) return false;
    // Read the source before touching our own members: other may be this record.
    const uint8_t* source = other->block_;
    type_ = other->type_;
    block_ = nullptr;
    if (source == nullptr) return false;
    const uint16_t size = DecodeU16(source);
    if (size < kMinBlockSize) return false;
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (block == nullptr) return false;
    std::memcpy(block, source, size);
    block_ = block;
    return true;
}

void KRepCommand::Release() {
    std::free(block_);
    block_ = nullptr;
}

bool KRepCommand::Less(const KRepCommand& a, const KRepCommand& b) {
    if (a.type_ != b.type_) return a.type_ < b.type_;
    // Records without a block never reach a table; ordering them first, among themselves by type
    // only, keeps the order strict and weak and never dereferences a null block.
    if (a.block_ == nullptr || b.block_ == nullptr)
        return a.block_ == nullptr && b.block_ != nullptr;
    const uint16_t sizeA = DecodeU16(a.block_);
    const uint16_t sizeB = DecodeU16(b.block_);
    if (sizeA != sizeB) return sizeA < sizeB;
    return std::memcmp(a.block_, b.block_, sizeA) < 0;
}

bool KRepCommand::Equals(const KRepCommand& a, const KRepCommand& b) {
    if (a.block_ == nullptr || b.block_ == nullptr) return false;
    if (a.type_ != b.type_) return false;
    const uint16_t size = DecodeU16(a.block_);
    if (size != DecodeU16(b.block_)) return false;
    return std::memcmp(a.block_, b.block_, size) == 0;
}

}  // namespace yq
