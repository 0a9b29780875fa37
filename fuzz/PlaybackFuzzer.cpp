// Arbitrary bytes as an unpacked replay file, loaded into a player's tables the way its loader
// thread loads them (header, point table 0, named references, strings, bank 1, the read-ahead
// of bank 2 and point table 1, then one bank request per swap), and every id of every frame
// group played through the player's own DispatchId into hosts that read every byte they are
// handed. A name, a text, a draw list or a data block that reaches past what the module owns
// shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IRepAuxHost.h"
#include "IRepDrawHost.h"
#include "core/HostCallbacks.h"
#include "file/KYQRFile.h"
#include "fuzz/ReadEverySection.h"
#include "play/K2DPlay.h"
#include "play/KRepDispatch.h"

namespace {

// Work per input: ids dispatched in all. A draw list may be 54 KB and a type-21 block 18 KB,
// so this keeps one input in the low milliseconds even under the sanitizers.
constexpr int kMaxDispatches = 2048;

constexpr int kParams13Size = 32;
constexpr int kCommand21DataSize = 18432;

// Everything the hosts read goes into here, so the reads cannot be optimised away.
volatile uint32_t g_sink = 0;

void Touch(const void* data, size_t size) {
    const auto* p = static_cast<const volatile uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = sum * 31u + p[i];
    g_sink = g_sink + sum;
}

// A host reads a name or a text up to its terminator, byte by byte.
void TouchText(const char* text) {
    if (text == nullptr) return;
    const volatile char* p = text;
    uint32_t sum = 0;
    while (*p != '\0') {
        sum = sum * 31u + static_cast<uint8_t>(*p);
        ++p;
    }
    g_sink = g_sink + sum;
}

void TouchDrawList(unsigned char count, void* items, unsigned char kind) {
    // The buffer holds 255 items of the largest kind, whatever the count byte says.
    if (items != yq::KRepDispatch::DrawListBuffer()) __builtin_trap();
    const size_t itemSize = static_cast<size_t>(yq::KRepDispatch::ItemSize(kind));
    Touch(items, count * itemSize);
    // Items of kinds 3..7 carry a name at offset 32, which a host reads to its terminator.
    // Items a list did not rewrite keep what earlier lists left, so the name may run on.
    if (kind >= 3 && kind <= 7) {
        for (size_t i = 0; i < count; ++i)
            TouchText(static_cast<const char*>(items) + i * itemSize + 32);
    }
}

class TouchingDrawHost final : public IRepDrawHost {
  public:
    void OnCommand14(unsigned char, const char* text, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        TouchText(text);
    }
    void OnCommand13(unsigned char, const YQRepParams13* params, const char* text, unsigned short,
                     unsigned short) override {
        if (params == nullptr) __builtin_trap();
        Touch(params, kParams13Size);
        TouchText(text);
    }
    void OnCommand1(const char* name, int, int, unsigned short) override { TouchText(name); }
    void OnCommand11(unsigned char count, void* items, unsigned char kind, unsigned char) override {
        TouchDrawList(count, items, kind);
    }
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name,
                     int zero, int* zeroValue) override {
        if (zero != 0 || zeroValue == nullptr || *zeroValue != 0) __builtin_trap();
        TouchDrawList(count, items, kind);
        TouchText(name);
    }
    void OnCommand4(const char* name, int zero, unsigned short) override {
        if (zero != 0) __builtin_trap();
        TouchText(name);
    }
    void OnCommand17(int x, int y, int z) override { g_sink = g_sink + (x ^ y ^ z); }
    void OnCommand21(int, int, const void* data) override {
        if (data == nullptr) __builtin_trap();
        Touch(data, kCommand21DataSize);
    }
    void OnCommand20(int e, bool b) override { g_sink = g_sink + e + (b ? 1 : 0); }
};

class TouchingAuxHost final : public IRepAuxHost {
  public:
    void OnCommand22(const char* name, int, int, unsigned char) override { TouchText(name); }
    void OnCommand23(const char* name) override { TouchText(name); }
    void OnCommand24(const char* name, int, int) override { TouchText(name); }
    void OnCommand25() override { g_sink = g_sink + 1; }
};

TouchingDrawHost g_drawHost;
TouchingAuxHost g_auxHost;

// Plays the current bank of `player`: every id of every group, in order, until the budget runs
// out. False once it has.
bool PlayBank(yq::K2DPlay& player, int& budget) {
    for (const auto& [group, ids] : *player.curFrames) {
        for (uint16_t id : ids) {
            if (budget <= 0) return false;
            --budget;
            player.DispatchId(id);
        }
    }
    return true;
}

// Plays every command the bank holds once more, in id order. A damaged entry in a bank section
// usually breaks the frame section behind it, so its command is listed in no group; any file
// may list it, though, so it is played all the same.
bool PlayEveryCommand(yq::K2DPlay& player, int& budget) {
    const int stored = player.curCommands->ReverseCount();
    for (int id = 1; id <= stored && id <= 65535; ++id) {
        if (budget <= 0) return false;
        --budget;
        player.DispatchId(static_cast<uint16_t>(id));
    }
    return true;
}

// The loader's bank request after a swap: the bank after the current one into the other side,
// and at every third swap the next point table.
void ServeBankRequest(yq::K2DPlay& player, yq::KYQRFile& file) {
    player.otherCommands->Clear();
    player.otherFrames->Clear();
    const int next = player.currentBank + 1;
    if (next > 0 && next <= 255)
        file.ReadBank(player.otherCommands, player.otherFrames, static_cast<uint8_t>(next));
    if ((player.currentBank - 1) % 3 == 0) {
        player.otherPoints->Clear();
        const int table = (player.currentBank - 1) / 3 + 1;
        if (table <= 255) file.ReadPoints(player.otherPoints, static_cast<uint8_t>(table));
    }
}

void Play(std::FILE* stream) {
    yq::KYQRFile file(stream);
    yq::K2DPlay player;
    player.ResetPlayer();

    file.ReadHeader();
    if (file.CheckMagic() == 0) return;
    const int banks = file.HeaderCopy().BankCount();
    file.ReadPoints(&player.pointsA, 0);
    file.ReadNamedRefs(&player.namedRefs);
    file.ReadStrings(&player.strings);
    file.ReadBank(&player.commandsA, &player.framesA, 1);
    file.ReadBank(&player.commandsB, &player.framesB, 2);
    file.ReadPoints(&player.pointsB, 1);

    int budget = kMaxDispatches;
    for (;;) {
        yq::fuzz::CheckCommands(*player.curCommands);
        // A bank without groups ends the playback at the next frame.
        const bool ends = player.curFrames->GroupCount() == 0;
        if (!PlayBank(player, budget) || !PlayEveryCommand(player, budget) || ends) break;
        player.SwapPlayerBanks(player.currentBank);
        if (player.currentBank > banks) break;
        ServeBankRequest(player, file);
    }
    player.ReleaseTables();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yq::StoreDrawHost(&g_drawHost);
    yq::StoreAuxHost(&g_auxHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) return 0;
    Play(stream);
    std::fclose(stream);
    return 0;
}
