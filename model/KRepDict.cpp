/*
 * Front ends of the interning tables: they check arguments and settle who owns the memory, while
 * the base template does the hashing, id assignment and storage. Recorded keys go through a lookup
 * that yields an id or a free spot, and entries read back go straight into a slot under their
 * given id. For commands, ownership of a block moves only once the table has accepted the record,
 * so a refused block stays with its holder.
 */
#include "model/KRepDict.h"

#include <cstdlib>
#include <cstring>

namespace yq {

namespace {

// A text longer than the 16-bit length field is cut to fit it.
constexpr size_t kMaxTextLength = 65535;

// A block holds at least its own size word.
bool Storable(const KRepCommand& command) {
    // Hashing and comparing read as many bytes as the size word says, so a record without a block
    // must be stopped here.
    return command.GetBlock() != nullptr && command.BlockSize() >= 2;
}

}  // namespace

uint16_t KRepStringDict::FindOrAdd(const char* bytes, int size) {
    if (bytes == nullptr || size < 0) return 0;
    size_t length = size == 0 ? std::strlen(bytes) : static_cast<size_t>(size);
    if (length > kMaxTextLength) length = kMaxTextLength;

    uint16_t id = 0;
    Spot spot;
    if (Lookup(std::string_view(bytes, length), &id, &spot)) return id;
    // Tested after the lookup, so a full table still returns the ids of texts it already holds.
    if (Full()) return 0;

    uint8_t* copy = nullptr;
    // An empty text skips malloc, whose result for size 0 may be null and would look like an
    // exhausted heap.
    if (length != 0) {
        copy = static_cast<uint8_t*>(std::malloc(length));
        if (copy == nullptr) return 0;
        std::memcpy(copy, bytes, length);
    }
    return InsertAt(KRepString{copy, static_cast<uint16_t>(length)}, spot);
}

bool KRepStringDict::Find(std::string_view text, uint16_t* id) const {
    // A 70,000-byte text is looked up by its first 65,535 bytes, the key FindOrAdd stored for it.
    return Lookup(text.substr(0, kMaxTextLength), id);
}

bool KRepStringDict::AddById(uint16_t id, char* text) {
    return text != nullptr && Store(id, text);
}

const char* KRepStringDict::GetById(uint16_t id) const {
    char* const* text = Stored(id);
    return text == nullptr ? nullptr : *text;
}

bool KRepNamedRefDict::FindOrAdd(const KRepNamedRef* key, uint16_t* id) {
    return key != nullptr && FindOrInsert(*key, id);
}

bool KRepNamedRefDict::AddById(uint16_t id, const KRepNamedRef* entry) {
    return entry != nullptr && Store(id, *entry);
}

KRepNamedRef* KRepNamedRefDict::GetById(uint16_t id) {
    return StoredOrGap(id);
}

bool KRepPointDict::AddById(uint16_t id, const KRepPackedPoint* entry) {
    return entry != nullptr && Store(id, *entry);
}

KRepPackedPoint* KRepPointDict::GetById(uint16_t id) {
    return StoredOrGap(id);
}

bool KRepCommandDict::KeepKeysInArena(KRepBlockArena::FreshChunk fresh) {
    if (Count() != 0) return false;
    if (keyArena_ == nullptr) keyArena_ = std::make_unique<KRepBlockArena>();
    keyArena_->SetFreshChunk(fresh);
    // The base destructor clears the keys after keyArena_ is already destroyed; this flag keeps it
    // from freeing arena blocks.
    keysBorrowed_ = true;
    return true;
}

void KRepCommandDict::Clear() {
    KRepDict::Clear();
    if (keyArena_ != nullptr) keyArena_->Reset();
}

KRepCommand KRepCommandDict::CopyIntoArena(const KRepCommand& command) {
    uint8_t* block = keyArena_->Allocate(command.BlockSize());
    if (block == nullptr) return KRepCommand(command.GetType(), nullptr);
    std::memcpy(block, command.GetBlock(), command.BlockSize());
    return KRepCommand(command.GetType(), block);
}

bool KRepCommandDict::FindOrAdd(KRepOwnedCommand key, uint16_t* id) {
    if (keyArena_ != nullptr) {
        // The holder keeps its block and frees it on return; the table keeps a copy.
        return Storable(key.Record()) &&
               FindOrTake(
                   key.Record(), [] { return KRepOwnedCommand(); }, kMaxKeys, id);
    }
    if (!Storable(key.Record()) || !FindOrInsert(key.Record(), id)) return false;
    // The map stores a copy of the record, which shares the block: the table frees it now.
    key.Disown();
    return true;
}

bool KRepCommandDict::Find(const KRepCommand& key, uint16_t* id) const {
    if (!Storable(key)) return false;
    return Lookup(key, id);
}

bool KRepCommandDict::AddById(uint16_t id, KRepOwnedCommand entry) {
    if (!Storable(entry.Record()) || !Store(id, entry.Record())) return false;
    entry.Disown();
    return true;
}

bool KRepCommandDict::AddBorrowedById(uint16_t id, const KRepCommand& entry) {
    return Storable(entry) && Store(id, entry, kBorrowed);
}

KRepCommand* KRepCommandDict::GetById(uint16_t id) {
    // With ids 1 and 3 stored the count is 2; asking for 2 fills the gap and raises it to 3, which
    // brings id 3 into range.
    return StoredOrGap(id);
}

}  // namespace yq
