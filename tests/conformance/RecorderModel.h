// A second, deliberately naive recorder: it keeps the same tables as plain std::maps, applies the
// capture, snapshot and control rules call by call, and at a stop lays out the unpacked replay
// file it expects, byte for byte. It shares no code with the module, so the module's output can
// be compared with it whole.
//
// A bank is handed over when its command table gives out id 65534; its section (and, after
// every third bank, the point table's) is appended to the expected file at once, as the writer
// does when nothing holds it back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace yq::conformance {

using Bytes = std::vector<uint8_t>;

// One argument of a capture call: a 32-bit number or a pointer.
struct Arg {
    bool isPointer = false;
    int32_t number = 0;
    const void* pointer = nullptr;
};

inline Arg MakeArg(int v) {
    return Arg{false, v, nullptr};
}
inline Arg MakeArg(const void* p) {
    return Arg{true, 0, p};
}

class RecorderModel {
  public:
    enum class State { Idle, Recording, Paused };

    void Capture(int tick, int type, const char* format, const std::vector<Arg>& args);
    void SetOption(int option, int value);
    void Start(const std::string& text, int value);
    void Pause();
    // The unpacked file the stop must produce; nullopt when the stop is refused.
    std::optional<Bytes> Stop();

    State state() const { return state_; }

  private:
    enum class Mode { Record, Keep };

    // Key orders of the four tables.
    struct StringKey {
        std::string bytes;
        bool operator<(const StringKey& o) const {
            if (bytes.size() != o.bytes.size()) return bytes.size() < o.bytes.size();
            return bytes < o.bytes;  // std::string compares as unsigned char
        }
    };
    struct CommandKey {
        int32_t type;
        Bytes block;
        bool operator<(const CommandKey& o) const {
            if (type != o.type) return type < o.type;
            if (block.size() != o.block.size()) return block.size() < o.block.size();
            return block < o.block;  // vector<uint8_t> compares unsigned bytes
        }
    };
    using PointBytes = std::array<uint8_t, 8>;
    struct PointKey {
        PointBytes b;
        auto Tuple() const {
            return std::make_tuple(b[0], uint16_t(b[1] | b[2] << 8), b[3],
                                   uint16_t(b[4] | b[5] << 8), int16_t(uint16_t(b[6] | b[7] << 8)));
        }
        bool operator<(const PointKey& o) const { return Tuple() < o.Tuple(); }
    };
    using RefKey = std::array<uint8_t, 9>;  // compared as raw unsigned bytes

    // What a type-1 or type-12 block is built from, copied from the host's call, so that a kept
    // one can be built again with the ids of other tables.
    struct Source {
        int32_t w = 0, h = 0, n = 0, u = 0;
        std::optional<std::string> text;
        Bytes items;
    };
    struct Kept {
        int32_t type = 0;
        Bytes block;
        Source source;  // types 1 and 12
    };

    std::optional<Kept> Handle(Mode mode, int tick, int type, const char* format,
                               const std::vector<Arg>& args, int* group);
    std::optional<Bytes> EncodeDrawList(int kind, int count, const void* items);
    // The block of type 1 or 12 from its source, interning into the current tables; nullopt
    // for a draw list that is refused.
    std::optional<Bytes> BuildFromSource(int type, const Source& source);
    uint16_t InternText(const char* text, size_t size);
    uint16_t InternPoint(const uint8_t* hostPoint);
    void AddToFrame(int group, const Kept& command);
    void KeepState(std::optional<Kept>* slot, Kept fresh, bool skipWhileRecording);
    void EmitSnapshot();
    void WriteBank();
    void WritePoints();

    State state_ = State::Idle;
    int lastTick_ = 1;

    std::map<StringKey, uint16_t> strings_;
    std::map<RefKey, uint16_t> namedRefs_;
    std::map<PointKey, uint16_t> points_;
    std::map<CommandKey, uint16_t> commands_;
    std::map<int32_t, std::vector<uint16_t>> frames_;

    int keepType1_ = 1;
    int keepType12_ = 0;
    int captureType11_ = 1;
    std::optional<Kept> kept17_, kept20_, kept21_;
    std::vector<Kept> kept1_, kept12_;

    // The expected file as it grows, and what the header will say about it.
    Bytes file_;
    std::vector<int32_t> bankOffsets_;
    std::map<int, int32_t> pointOffsets_;
    int swapCount_ = 0;

    std::string headerText_;
    int32_t headerValue_ = 0;
    uint8_t captureMark_ = 0;
};

}  // namespace yq::conformance
