/*
 * Turns a loaded replay into the compact tables behind the viewer page, then writes them out as
 * one byte blob. Build walks the banks in ascending order, plays each command id through a
 * dispatcher when a bank first lists it, and replaces repeated calls and items with indices into
 * shared lists. Blob only reads those members, so Build has to run first. The start arrays hold
 * running totals with a leading 0, which lets a reader find any slice from two neighbouring
 * entries.
 */
#include "ViewerData.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "CallRecorder.h"
#include "GroupDispatcher.h"

namespace yqr {

namespace {

using Json = nlohmann::ordered_json;

// Texts of a hostile file need not be UTF-8: the JSON carries U+FFFD for what is not.
std::string Dump(const Json& value) {
    // Indent -1 gives compact text on one line. The library's default handler would throw on an
    // invalid byte instead of replacing it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends each value as four bytes. Signed values keep their two's complement bits, so a group
// number of -1 is written as FF FF FF FF.
template <class Word>
void PutArray(std::vector<uint8_t>& out, const std::vector<Word>& values) {
    const size_t at = out.size();
    out.resize(at + 4 * values.size());
    for (size_t i = 0; i < values.size(); ++i)
        PutU32(out.data() + at + 4 * i, static_cast<uint32_t>(values[i]));
}

}  // namespace

// Appends to the members, so it expects a freshly made object: minimap numbers come from the local
// dispatcher and start again with each run.
void ViewerData::Build(ReplayModel& model, const std::function<void(size_t, size_t)>& progress) {
    const auto total = static_cast<size_t>(model.GroupCount());
    GroupDispatcher dispatcher(model);
    std::unordered_map<std::string, uint32_t> callIndex;
    std::unordered_map<std::string, uint32_t> itemIndex;
    // Per bank: command id -> call index; kUnseen until the id is first listed, kNoCall for an
    // id that does not resolve or makes no host call (playback passes over it).
    constexpr int64_t kUnseen = -2;
    constexpr int64_t kNoCall = -1;
    // One slot for each possible uint16_t id, so an id from the file can index it without a range
    // check.
    std::vector<int64_t> callOfId(65536, kUnseen);
    std::vector<uint32_t> itemsOfCall;
    // What the data hold is charged to the model's budget as it grows: the page carries every
    // group, so a file with more than the budget holds is refused rather than built.
    int64_t uncharged = 0;
    int chargedBlobs = 0;
    auto charge = [&](int64_t bytes) {
        uncharged += bytes;
        // Small amounts are gathered until they reach 1 MiB: after 600 KiB nothing is passed on,
        // and after another 600 KiB the model is charged 1200 KiB at once.
        if (uncharged < (int64_t{1} << 20)) return;
        model.Keep(uncharged, "the page's data");
        uncharged = 0;
    };
    size_t g = 0;
    for (int bank = 1; bank <= model.BankCount(); ++bank) {
        if (model.SummaryOfBank(bank).groups == 0) continue;
        // The same id can mean another command in the next bank, so nothing resolved for the
        // previous bank may carry over.
        std::fill(callOfId.begin(), callOfId.end(), kUnseen);
        for (const auto& [group, ids] : model.GetBank(bank).frames) {
            if (g++ % 256 == 0) progress(g - 1, total);
            groupBank_.push_back(static_cast<uint32_t>(bank));
            groupNumber_.push_back(group);
            // 12 bytes cover the group's bank, number and start entries. The 4 bytes per id are an
            // upper bound, as ids without a call add no index.
            charge(12 + 4 * static_cast<int64_t>(ids.size()));
            for (uint16_t id : ids) {
                int64_t& slot = callOfId[id];
                if (slot == kUnseen) {
                    // Set before resolving, so that either failure below leaves the id marked and
                    // later groups don't try it again.
                    slot = kNoCall;
                    const yq::KRepCommand* command = model.Command(bank, id);
                    const HostCall* call =
                        command != nullptr ? dispatcher.Play(bank, *command) : nullptr;
                    if (call != nullptr) {
                        Json args = call->args.ToJson();
                        itemsOfCall.clear();
                        if (auto items = args.find("items"); items != args.end()) {
                            for (const Json& item : *items) {
                                auto [at, fresh] = itemIndex.emplace(
                                    Dump(item), static_cast<uint32_t>(items_.size()));
                                if (fresh) {
                                    items_.push_back(at->first);
                                    // The text is held twice, as the map's key and in items_,
                                    // hence the factor 2.
                                    charge(2 * static_cast<int64_t>(at->first.size()) + 64);
                                }
                                itemsOfCall.push_back(at->second);
                            }
                            // Erased only after the loop, which reads the items in place inside
                            // args.
                            args.erase("items");
                        }
                        Json entry{
                            {"h", call->host}, {"s", call->slot}, {"n", call->name}, {"a", args}};
                        if (call->blob >= 0) entry["m"] = call->blob;
                        std::string key = Dump(entry);
                        const size_t textLength = key.size();
                        // Item indices join the key, so calls with equal arguments but different
                        // lists stay distinct. With items 3 and 7 the key ends in ",3,7";
                        // textLength marks where to cut that off again.
                        for (uint32_t item : itemsOfCall) {
                            key += ',';
                            key += std::to_string(item);
                        }
                        const auto keyBytes = static_cast<int64_t>(key.size());
                        auto [at, fresh] =
                            callIndex.emplace(std::move(key), static_cast<uint32_t>(calls_.size()));
                        if (fresh) {
                            charge(2 * keyBytes + 4 * static_cast<int64_t>(itemsOfCall.size()) +
                                   64);
                            calls_.push_back(at->first.substr(0, textLength));
                            callItems_.insert(callItems_.end(), itemsOfCall.begin(),
                                              itemsOfCall.end());
                            // Calls with 2 and then 3 items give starts 0, 2, 5, so the second
                            // call owns entries 2 to 4.
                            callItemStart_.push_back(static_cast<uint32_t>(callItems_.size()));
                        }
                        slot = at->second;
                    }
                    // Each distinct minimap is held by the dispatcher and copied here.
                    if (dispatcher.Recorder().BlobCount() > chargedBlobs) {
                        charge(2 * int64_t{dispatcher.Recorder().BlobCount() - chargedBlobs} *
                               CallRecorder::kMinimapBytes);
                        chargedBlobs = dispatcher.Recorder().BlobCount();
                    }
                }
                // An id listed twice in a group adds its index twice, which keeps the group's
                // order and repeats.
                if (slot >= 0) groupCalls_.push_back(static_cast<uint32_t>(slot));
            }
            groupStart_.push_back(static_cast<uint32_t>(groupCalls_.size()));
        }
    }
    progress(total, total);
    // Copied in the recorder's order, so that each call's "m" indexes this list directly.
    for (int b = 0; b < dispatcher.Recorder().BlobCount(); ++b)
        minimaps_.push_back(dispatcher.Recorder().Blob(b));
}

// Gives the highest bank number that has groups, not how many such banks there are: groups in
// banks 1 and 3 give 3. Without groups it is 0.
int ViewerData::BankCount() const {
    uint32_t banks = 0;
    for (uint32_t bank : groupBank_)
        banks = std::max(banks, bank);
    return static_cast<int>(banks);
}

std::vector<uint8_t> ViewerData::Blob(const std::string& title, double tickRate) const {
    std::string json = "{\"title\":" + Dump(Json(title));
    json += ",\"tickRate\":" + Dump(Json(tickRate));
    json += ",\"banks\":" + std::to_string(BankCount());
    json += ",\"groups\":" + std::to_string(GroupCount());
    json += ",\"groupCalls\":" + std::to_string(groupCalls_.size());
    json += ",\"calls\":[";
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (i > 0) json += ',';
        json += calls_[i];
    }
    json += "],\"callItems\":" + std::to_string(callItems_.size());
    json += ",\"items\":[";
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) json += ',';
        json += items_[i];
    }
    json += "],\"minimaps\":" + std::to_string(minimaps_.size());
    json += ",\"minimapBytes\":" + std::to_string(CallRecorder::kMinimapBytes) + "}";

    // Rounds the text up to whole words: 5 bytes take 8, so out starts with 12 bytes and the
    // arrays begin at a multiple of 4. The length written in front stays the unpadded 5.
    std::vector<uint8_t> out(4 + (json.size() + 3) / 4 * 4, 0);
    PutU32(out.data(), static_cast<uint32_t>(json.size()));
    std::copy(json.begin(), json.end(), out.begin() + 4);
    // The arrays carry no lengths of their own; a reader derives them from the counts in the JSON,
    // so this order must match the layout in the header.
    PutArray(out, groupBank_);
    PutArray(out, groupNumber_);
    PutArray(out, groupStart_);
    PutArray(out, groupCalls_);
    PutArray(out, callItemStart_);
    PutArray(out, callItems_);
    for (const auto& block : minimaps_)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace yqr
