// Shared by the journal tests: a test folder that stands in for the game's folder (so the
// module's temporary folder is inside it), small deterministic sessions issued through the
// facade, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "core/ReplayState.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"
#include "platform/System.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ScratchFolder.h"

namespace yq::journaltest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unpacked bytes of a packed replay file, inflated by zlib itself (a failure is the
// test's). Recordings stopped normally are compared by these: their packed bytes depend on how
// far the writer was behind at the stop (the stop deflates most of a large backlog at a faster
// level), their unpacked bytes do not.
inline Bytes Unpacked(const Bytes& packed) {
    Bytes unpacked;
    std::string error;
    EXPECT_TRUE(test::InflatePacked(packed, &unpacked, &error)) << error;
    return unpacked;
}

inline Bytes ReadUnpacked(const std::string& path) {
    return Unpacked(ReadFile(path));
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The recordings (.yqr) in a temporary folder, sorted.
inline std::vector<std::string> Recordings(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".yqr") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline bool WaitForIdle(IYQReplay* replay, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (replay->GetReplayState() != RS_IDLE) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One tick of a small session that touches every table: camera, a label whose text changes
// every frame group, a draw list of kind 3 whose names, references and points change, an event
// text, the minimap, and one type-20 call (the capture mark) at tick 10. `wide` adds that many
// distinct camera commands, to fill banks quickly.
inline void IssueTick(IYQReplay* replay, int tick, int wide = 0) {
    replay->RecordCommand(tick, 17, "xyz", tick * 5, -tick, 100);
    const std::string label = "label " + std::to_string(tick / 3);
    replay->RecordCommand(tick, 14, "nxyzp", 1, tick, 2, 0, label.c_str());
    uint8_t items[2][172] = {};
    for (int i = 0; i < 2; ++i) {
        uint8_t* item = items[i];
        for (int v = 0; v < 3; ++v) {
            EncodeI32(item + draw_list::kItemPoint1 + 4 * v, tick % 7 + v + i);
            EncodeI32(item + draw_list::kItemPoint2 + 4 * v, 40 - tick % 5 + v);
        }
        EncodeI32(item + draw_list::kItemRefValue, tick % 4 + i);
        item[draw_list::kItemRefByte1] = static_cast<uint8_t>(i + 1);
        std::snprintf(reinterpret_cast<char*>(item + draw_list::kItemName),
                      draw_list::kItemNameSize, "sprite %d", (tick + i) % 6);
        item[draw_list::kItemByte] = static_cast<uint8_t>(tick);
        EncodeI32(item + draw_list::kItemKind3Value, tick / 2);
    }
    replay->RecordCommand(tick, 12, "numips", 2, 3, 0, 0, items, "layer");
    const std::string event = "event " + std::to_string(tick % 5);
    replay->RecordCommand(tick, 23, "", event.c_str());
    if (tick == 10) replay->RecordCommand(tick, 20, "eb", 1, 2);
    uint8_t minimap[64];
    for (int i = 0; i < 64; ++i)
        minimap[i] = static_cast<uint8_t>(i * (tick / 6 + 1));
    replay->RecordCommand(tick, 21, "xylp", 3, 4, 64, minimap);
    for (int w = 0; w < wide; ++w)
        replay->RecordCommand(tick, 17, "xyz", tick, w, 7);
    replay->RecordCommand(tick, 25, "");
}

// The game's folder for one test: the module believes its executable lives there, so its
// temporary folder is <folder>/UserData/Temp.
class GameFolder {
  public:
    explicit GameFolder(const char* name) : folder_(name) {
        platform::SetExecutablePathForTesting((folder_ / "game").c_str());
    }
    ~GameFolder() { platform::SetExecutablePathForTesting(nullptr); }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    std::string File(const char* name) const { return folder_ / name; }
    std::string operator/(const char* name) const { return folder_ / name; }
    std::string TempFolder() const { return folder_ / "UserData/Temp"; }

  private:
    test::ScratchFolder folder_;
};

}  // namespace yq::journaltest
