#include "CutReferences.h"

#include "file/KRepHeader.h"

#include <algorithm>
#include <cstring>

#include "file/ReplayFormat.h"
#include "model/KRepCommandLayout.h"
#include "model/KRepDrawList.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"

namespace yqr {

namespace {

constexpr size_t kIds = 65536;
// Bytes 7..8 of a named reference: the text id of its name.
constexpr int kNamedRefNameAt = 7;

}  // namespace

CutReferences::CutReferences(ReplayModel& source)
    : source_(source),
      textIds_(kIds, 0),
      namedRefIds_(kIds, 0),
      pointIds_(kIds, 0),
      textLengths_(kIds, -1) {
    // The string table keeps each text with a zero byte after it but not its length, and a text
    // may hold zero bytes: the length is the one its entry had in the file.
    for (const ReadLog::SectionRead& read : source.Log().Sections())
        if (read.section == yq::IRepReadObserver::kStringSection)
            for (const ReadLog::Entry& entry : read.entries)
                if (entry.kept)
                    textLengths_[entry.id] = entry.size - yq::replay_format::kStringEntryHeadSize;
}

void CutReferences::UsePoints(int sourceBank, yq::KRepPointDict* cutPoints, int cutTable) {
    yq::KRepPointDict* sourcePoints = source_.PointsOfBank(sourceBank);
    const int sourceTable = yq::KRepHeader::PointTableOfBank(sourceBank);
    if (sourcePoints == sourcePoints_ && sourceTable == sourceTable_ && cutPoints == cutPoints_ &&
        cutTable == cutTable_)
        return;
    sourcePoints_ = sourcePoints;
    sourceTable_ = sourceTable;
    cutPoints_ = cutPoints;
    cutTable_ = cutTable;
    std::fill(pointIds_.begin(), pointIds_.end(), uint16_t{0});
}

uint16_t CutReferences::Text(uint16_t sourceId) {
    if (sourceId == 0 || textIds_[sourceId] != 0) return textIds_[sourceId];
    const char* text = source_.Strings().GetById(sourceId);
    if (text == nullptr) return 0;
    const int stored = textLengths_[sourceId];
    const int length = stored >= 0 ? stored : static_cast<int>(std::strlen(text));
    const uint16_t id = strings_.FindOrAdd(text, length);
    if (id == 0) full_ = true;
    textIds_[sourceId] = id;
    return id;
}

uint16_t CutReferences::NamedRef(uint16_t sourceId) {
    if (sourceId == 0 || namedRefIds_[sourceId] != 0) return namedRefIds_[sourceId];
    // GetById as the dispatch looks it up: a gap in the source's ids reads as nine zero bytes.
    const yq::KRepNamedRef* ref = source_.NamedRefs().GetById(sourceId);
    if (ref == nullptr) return 0;
    yq::KRepNamedRef rewritten = *ref;
    yq::EncodeU16(rewritten.bytes + kNamedRefNameAt,
                  Text(yq::DecodeU16(ref->bytes + kNamedRefNameAt)));
    uint16_t id = 0;
    namedRefs_.FindOrAdd(&rewritten, &id);
    if (id == 0) full_ = true;
    namedRefIds_[sourceId] = id;
    return id;
}

uint16_t CutReferences::Point(uint16_t sourceId) {
    if (sourceId == 0 || pointIds_[sourceId] != 0) return pointIds_[sourceId];
    if (sourcePoints_ == nullptr || cutPoints_ == nullptr) return 0;
    const yq::KRepPackedPoint* point = sourcePoints_->GetById(sourceId);
    if (point == nullptr) return 0;
    uint16_t id = 0;
    cutPoints_->FindOrAdd(point, &id);
    if (id == 0) full_ = true;
    pointIds_[sourceId] = id;
    return id;
}

void CutReferences::RewriteText(uint8_t* block, int size, int at) {
    if (at + 2 <= size) yq::EncodeU16(block + at, Text(yq::DecodeU16(block + at)));
}

void CutReferences::RewriteDrawList(uint8_t* block, int size, int head) {
    using namespace yq::draw_list;
    const int kind = block[yq::command_layout::Type11::kKind];
    if (!IsEncoded(kind)) return;  // copied items refer to nothing
    const int count = block[yq::command_layout::Type11::kCount];
    const int record = RecordSize(kind);
    // Only the records that lie inside the block, as the dispatch decodes them; in the
    // encoder's order: the named reference (and its name), point 2, point 1, points 3 and 4.
    for (int i = 0; i < count && head + (i + 1) * record <= size; ++i) {
        uint8_t* at = block + head + i * record;
        yq::EncodeU16(at + kRecNamedRef, NamedRef(yq::DecodeU16(at + kRecNamedRef)));
        yq::EncodeU16(at + kRecPoint2, Point(yq::DecodeU16(at + kRecPoint2)));
        yq::EncodeU16(at + kRecPoint1, Point(yq::DecodeU16(at + kRecPoint1)));
        if (kind == 5) {
            yq::EncodeU16(at + kRecPoint3, Point(yq::DecodeU16(at + kRecPoint3)));
            yq::EncodeU16(at + kRecPoint4, Point(yq::DecodeU16(at + kRecPoint4)));
        }
    }
}

yq::KRepOwnedCommand CutReferences::Rewrite(const yq::KRepCommand& command) {
    namespace layout = yq::command_layout;
    // Where a type's block holds a text id (0: none).
    constexpr int kTextAt[layout::kLastType + 1] = {
        0,
        layout::Type1::kText,
        0,
        0,
        layout::Type4::kText,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        layout::Type12::kText,
        layout::Type13::kText,
        layout::Type14::kText,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        layout::Type22::kText,
        layout::Type23::kText,
        layout::Type24::kText,
        0,
    };
    yq::KRepOwnedCommand copy = yq::KRepOwnedCommand::CopyOf(command);
    if (!copy.HasBlock()) return copy;
    uint8_t* block = copy.Block();
    const int size = command.BlockSize();
    const int32_t type = command.GetType();
    if (type < 0 || type > layout::kLastType || size < layout::MinimumSize(type)) return copy;
    if (kTextAt[type] != 0) RewriteText(block, size, kTextAt[type]);
    if (type == 11) RewriteDrawList(block, size, layout::Type11::kList);
    if (type == 12) RewriteDrawList(block, size, layout::Type12::kList);
    return copy;
}

}  // namespace yqr
