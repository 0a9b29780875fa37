/*
 * Both moves take the block through Disown, which empties the source, so a block passes between
 * holders without being copied or freed twice.
 */
#include "model/KRepOwnedCommand.h"

namespace yq {

KRepOwnedCommand::~KRepOwnedCommand() {
    record_.Release();
}

KRepOwnedCommand::KRepOwnedCommand(KRepOwnedCommand&& other) noexcept : record_(other.Disown()) {}

KRepOwnedCommand& KRepOwnedCommand::operator=(KRepOwnedCommand&& other) noexcept {
    if (this != &other) {
        // The block held so far goes first, since the assignment below overwrites the only pointer
        // this holder has to it.
        record_.Release();
        record_ = other.Disown();
    }
    return *this;
}

KRepOwnedCommand KRepOwnedCommand::Allocate(int32_t type, int size) {
    KRepCommand record;
    record.Allocate(type, size);
    return KRepOwnedCommand(record);
}

KRepOwnedCommand KRepOwnedCommand::CopyOf(const KRepCommand& command) {
    KRepCommand record;
    record.CopyFrom(&command);
    return KRepOwnedCommand(record);
}

KRepOwnedCommand KRepOwnedCommand::Adopt(KRepCommand command) {
    return KRepOwnedCommand(command);
}

KRepCommand KRepOwnedCommand::Disown() {
    const KRepCommand record = record_;
    // Without this the destructor would also free the block the caller now holds.
    record_.SetBlock(nullptr);
    return record;
}

}  // namespace yq
