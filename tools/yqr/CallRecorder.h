// Recording hosts: an IRepDrawHost and IRepAuxHost that write down every call the module makes
// on them (slot, name, arguments, the draw items decoded), grouped in steps: the caller starts a
// step before each PlayFrame (step 0 takes the lead-in that the loader plays).
//
// Draw items are written with the fields playback fills for every item: for kinds 3..7 the
// points, the named reference's fields, the name, the item byte and the kind's own fields (the
// bytes at 160..167, and 168 for kinds 4..7, are left out: playback writes zero or nothing
// there); the copied kinds 0, 1, 2, 8, 9 as hex bytes. A minimap block (type 21, 18,432 bytes)
// is kept once per distinct content and named by its size and CRC-32 in the arguments.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CallArgs.h"
#include "IRepAuxHost.h"
#include "IRepDrawHost.h"

namespace yqr {

struct HostCall {
    const char* host;  // "draw" or "aux"
    int slot;
    const char* name;  // "OnCommand17", ...
    CallArgs args;
    int blob = -1;  // index of the minimap block in the recorder's pool

    bool operator==(const HostCall& other) const {
        return slot == other.slot && std::string_view(host) == other.host && args == other.args;
    }
    // "host", "slot", "name" and "args" as fields of the JSON object `out` has open.
    void WriteJsonFields(JsonWriter& out) const;
    // One line: "draw 22 OnCommand17 x=100 y=200 z=1"; draw items follow on lines of their own,
    // each starting with `indent` and two more spaces. The first line starts with `indent`
    // too unless `indentFirstLine` is false.
    void AppendText(std::string& out, std::string_view indent, bool indentFirstLine = true) const;
    std::string ToText(std::string_view indent = "") const {
        std::string out;
        AppendText(out, indent);
        return out;
    }
};

class CallRecorder final : public IRepDrawHost, public IRepAuxHost {
  public:
    static constexpr int kMinimapBytes = 18432;

    // `keepBlocks`: keep each distinct minimap block (Blob) and index it in HostCall::blob;
    // without it blob stays -1 and the block is named by its checksums only.
    explicit CallRecorder(bool keepBlocks = true);

    // Starts a new step; later calls go into it.
    void BeginStep();
    const std::vector<std::vector<HostCall>>& Steps() const { return steps_; }
    std::vector<std::vector<HostCall>>& Steps() { return steps_; }
    const std::vector<uint8_t>& Blob(int index) const { return blobs_[static_cast<size_t>(index)]; }
    int BlobCount() const { return static_cast<int>(blobs_.size()); }

    void OnCommand14(unsigned char n, const char* text, unsigned short length, int x, int y, int o,
                     unsigned short l, short z, int b) override;
    void OnCommand13(unsigned char n, const YQRepParams13* params, const char* text,
                     unsigned short length, unsigned short l) override;
    void OnCommand1(const char* name, int w, int h, unsigned short n) override;
    void OnCommand11(unsigned char count, void* items, unsigned char kind,
                     unsigned char b) override;
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name,
                     int zero, int* zeroValue) override;
    void OnCommand4(const char* name, int zero, unsigned short value) override;
    void OnCommand17(int x, int y, int z) override;
    void OnCommand21(int x, int y, const void* data) override;
    void OnCommand20(int e, bool b) override;
    void OnCommand22(const char* name, int n, int v, unsigned char b) override;
    void OnCommand23(const char* name) override;
    void OnCommand24(const char* name, int n, int b) override;
    void OnCommand25() override;

  private:
    // The field "items": the items of a draw list as the host sees them, one object each.
    static void AddItems(CallArgs& args, int count, const void* items, int kind);
    void Add(const char* host, int slot, const char* name, CallArgs args, int blob = -1);

    // The lead-in comes from the module's loader thread, later calls from the caller's.
    std::mutex lock_;
    bool keepBlocks_;
    std::vector<std::vector<HostCall>> steps_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::map<std::pair<uint32_t, uint32_t>, int> blobIndex_;
};

}  // namespace yqr
