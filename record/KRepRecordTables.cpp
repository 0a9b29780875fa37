#include "record/KRepRecordTables.h"

#include <cstring>

namespace yq {

uint16_t KRepRecordTables::InternString(const char* text, int size) {
    const int before = strings_.Count();
    const uint16_t id = strings_.FindOrAdd(text, size);
    if (strings_.Count() != before) {
        // The bytes the table took: up to the terminator for size 0 (the journal cuts them as
        // the table does).
        journal_.String(id, text, size == 0 ? std::strlen(text) : static_cast<size_t>(size));
    } else if (id == 0 && strings_.Count() >= KRepStringDict::kMaxKeys) {
        ++refusals_;
    }
    return id;
}

uint16_t KRepRecordTables::InternNamedRef(const KRepNamedRef& ref) {
    uint16_t id = 0;
    if (namedRefs_.FindOrAdd(&ref, &id)) journal_.NamedRef(id, ref);
    if (id == 0) ++refusals_;
    return id;
}

}  // namespace yq
