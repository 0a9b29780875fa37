// A host-side model of a recording: every command the host sends goes to the module and into
// this model, which works out from the recording rules which banks and frame groups the replay
// file will hold, and the host call each recorded command will come back as.
//
// The rules it follows:
//   - a capture with a negative tick or a type above 25 is ignored; any other one sets the last
//     tick and runs the snapshot keeping: the latest type-17 command always, types 20 and 21
//     only while not recording, every type-1 command into a list;
//   - while recording, the command is listed under its frame group tick - tick % 3; types 11,
//     13, 14 and 21 only on ticks that are multiples of 3; a draw list of no items is dropped;
//   - a start from idle (and a resume) lists the snapshot under the unrounded last tick: the
//     kept 17 (nothing at all without it), the kept type-1 commands, then the kept 20 and, only
//     with it, the kept 21;
//   - equal commands share one id in a bank; the bank's 65,534th distinct command ends it, and
//     the stop ends the last one (which may be empty);
//   - groups play in ascending key order within a bank.
// Only the host headers are used.
#ifndef YQ_HOSTKIT_REPLAYSESSIONMODEL_H
#define YQ_HOSTKIT_REPLAYSESSIONMODEL_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "IYQReplay.h"
#include "ReplayCallFormat.h"

namespace yqhost {

// One recorded command as the model sees it: its type, the host call it plays back as, and a
// key that is equal for two commands exactly when the module stores the same block for them
// (empty when the call itself is that key).
struct ReplayModelCommand {
    int type = 0;
    std::string call;
    std::string key;

    const std::string& Key() const { return key.empty() ? call : key; }
};

struct ReplayModelBank {
    std::map<int, std::vector<ReplayModelCommand>> groups;
    std::unordered_set<std::string> distinct;
};

class ReplaySessionModel {
  public:
    // Commands a bank holds before it is handed over.
    static constexpr int kBankCommands = 65534;

    explicit ReplaySessionModel(IYQReplay* replay) : replay_(replay) {}

    // ---- control --------------------------------------------------------------------------

    void Start(const char* text, int value) {
        replay_->StartRecord(text, value);
        if (state_ == kIdle) {
            banks_.clear();
            banks_.push_back(ReplayModelBank());
            state_ = kRecording;
            EmitSnapshot();
        } else if (state_ == kPaused) {
            state_ = kRecording;
            EmitSnapshot();
        }
    }
    void Pause() {
        replay_->PauseRecord();
        if (state_ == kRecording) state_ = kPaused;
    }
    int Stop(const char* path) {
        int result = replay_->StopRecord(path);
        if (state_ == kRecording && path != nullptr) state_ = kStopped;
        return result;
    }
    // The module has finished the file and is idle again.
    void Finished() {
        if (state_ == kStopped) state_ = kIdle;
    }

    const std::vector<ReplayModelBank>& Banks() const { return banks_; }
    long long CommandsSent() const { return sent_; }
    long long CommandsRecorded() const { return recorded_; }

    // ---- commands ---------------------------------------------------------------------------

    void Command1(int tick, const char* name, int w, int h, int n) {
        Send();
        replay_->RecordCommand(tick, 1, "whnp", w, h, n, name);
        if (!Capture(tick)) return;
        ReplayModelCommand c =
            Make(1, ReplayCallFormat::Call1(name, w, h, static_cast<unsigned short>(n)));
        kept1_.push_back(c);
        Record(tick, c);
    }

    // A draw list of `count` host items of `kind` laid out back to back at `items`.
    void Command11(int tick, int count, int kind, const void* items, int b) {
        Send();
        replay_->RecordCommand(tick, 11, "nupb", count, kind, items, b);
        if (!Capture(tick) || tick % 3 != 0 || !Encodable(kind, count, items)) return;
        std::vector<uint8_t> played = Normalise(kind, count, items);
        Record(tick,
               Make(11, ReplayCallFormat::Call11(static_cast<unsigned char>(count), played.data(),
                                                 static_cast<unsigned char>(kind),
                                                 static_cast<unsigned char>(b))));
    }

    void Command12(int tick, int count, int kind, const void* items, const char* name) {
        Send();
        // i and m each take an argument that is not recorded.
        replay_->RecordCommand(tick, 12, "inumps", 7, count, kind, 9, items, name);
        if (!Capture(tick) || !Encodable(kind, count, items)) return;
        std::vector<uint8_t> played = Normalise(kind, count, items);
        int zero = 0;
        Record(tick, Make(12, ReplayCallFormat::Call12(
                                  static_cast<unsigned char>(count), played.data(),
                                  static_cast<unsigned char>(kind), name, 0, &zero)));
    }

    // `length` below 1 stands for "up to the text's NUL".
    void Command13(int tick, int n, const YQRepParams13& params, const char* text, int length,
                   int l) {
        Send();
        replay_->RecordCommand(tick, 13, "npcls", n, &params, length, l, text);
        if (!Capture(tick) || tick % 3 != 0) return;
        int c = EffectiveLength(text, length);
        YQRepParams13 played = params;
        played.d = static_cast<unsigned short>(params.d & 0xFF);
        played.e = static_cast<unsigned short>(params.e & 0xFF);
        played.h = static_cast<unsigned short>(params.h & 0xFF);
        played.i = params.i & 0xFF;
        std::string prefix = Prefix(text, c);
        Record(tick, Make(13, ReplayCallFormat::Call13(static_cast<unsigned char>(n), &played,
                                                       text != nullptr ? prefix.c_str() : nullptr,
                                                       static_cast<unsigned short>(c),
                                                       static_cast<unsigned short>(l))));
    }

    void Command14(int tick, int n, const char* text, int length, int x, int y, int o, int l, int z,
                   int b) {
        Send();
        replay_->RecordCommand(tick, 14, "ncxyolzbp", n, length, x, y, o, l, z, b, text);
        if (!Capture(tick) || tick % 3 != 0) return;
        int c = EffectiveLength(text, length);
        std::string prefix = Prefix(text, c);
        Record(tick, Make(14, ReplayCallFormat::Call14(static_cast<unsigned char>(n),
                                                       text != nullptr ? prefix.c_str() : nullptr,
                                                       static_cast<unsigned short>(c), x, y, o,
                                                       static_cast<unsigned short>(l),
                                                       static_cast<short>(z), b)));
    }

    void Command17(int tick, int x, int y, int z) {
        Send();
        replay_->RecordCommand(tick, 17, "xyz", x, y, z);
        if (!Capture(tick)) return;
        ReplayModelCommand c = Make(17, ReplayCallFormat::Call17(x, y, z));
        kept17_ = c;
        hasKept17_ = true;
        Record(tick, c);
    }

    void Command20(int tick, int e, int b) {
        Send();
        replay_->RecordCommand(tick, 20, "eb", e, b);
        if (!Capture(tick)) return;
        ReplayModelCommand c = Make(20, ReplayCallFormat::Call20(e, (b & 0xFF) != 0));
        // The block keeps only b's low byte, which the call turns into a bool.
        c.key = ReplayCallFormat::Cat("20 ", ReplayCallFormat::Num(e), " ",
                                      ReplayCallFormat::Num(b & 0xFF));
        if (state_ != kRecording) {
            kept20_ = c;
            hasKept20_ = true;
        }
        Record(tick, c);
    }

    // `data` holds `length` bytes, at most 18,432.
    void Command21(int tick, int x, int y, int length, const void* data) {
        Send();
        replay_->RecordCommand(tick, 21, "xylp", x, y, length, data);
        if (!Capture(tick) || tick % 3 != 0) return;
        std::vector<uint8_t> block(18432, 0);
        if (length > 0) std::memcpy(block.data(), data, static_cast<size_t>(length));
        ReplayModelCommand c = Make(21, ReplayCallFormat::Call21(x, y, block.data()));
        if (state_ != kRecording) {
            kept21_ = c;
            hasKept21_ = true;
        }
        Record(tick, c);
    }

    // Type 22 carries one field, chosen by the format's first letter: 'f' a name, 'n', 'v' or
    // 'b' a number. `name` is used for 'f', `value` for the others.
    void Command22(int tick, char letter, const char* name, int value) {
        Send();
        const char format[2] = {letter, 0};
        if (letter == 'f')
            replay_->RecordCommand(tick, 22, format, name);
        else
            replay_->RecordCommand(tick, 22, format, value);
        if (!Capture(tick)) return;
        Record(tick, Make(22, ReplayCallFormat::Call22(
                                  letter == 'f' ? name : nullptr, letter == 'n' ? value : 0,
                                  letter == 'v' ? value : 0,
                                  letter == 'b' ? static_cast<unsigned char>(value) : 0)));
    }

    void Command23(int tick, const char* text) {
        Send();
        replay_->RecordCommand(tick, 23, "", text);
        if (!Capture(tick)) return;
        Record(tick, Make(23, ReplayCallFormat::Call23(text)));
    }

    // As Command22, with the letters 'f', 'n' and 'b'.
    void Command24(int tick, char letter, const char* name, int value) {
        Send();
        const char format[2] = {letter, 0};
        if (letter == 'f')
            replay_->RecordCommand(tick, 24, format, name);
        else
            replay_->RecordCommand(tick, 24, format, value);
        if (!Capture(tick)) return;
        Record(tick, Make(24, ReplayCallFormat::Call24(letter == 'f' ? name : nullptr,
                                                       letter == 'n' ? value : 0,
                                                       letter == 'b' ? (value & 0xFF) : 0)));
    }

    void Command25(int tick) {
        Send();
        replay_->RecordCommand(tick, 25, "");
        if (!Capture(tick)) return;
        Record(tick, Make(25, ReplayCallFormat::Call25()));
    }

    // What playback makes of one host item: points and XY pairs keep 24 bits of x and y and 16
    // of z, reference field 3 and the item byte their low byte, the name up to 127 characters;
    // offsets 160 and 164 come back as 0. Fields the call format does not show are left alone.
    static std::vector<uint8_t> Normalise(int kind, int count, const void* items) {
        int size = ReplayCallFormat::ItemSize(kind);
        std::vector<uint8_t> out(static_cast<size_t>(size) * count);
        if (!out.empty()) std::memcpy(out.data(), items, out.size());
        if (kind < 3 || kind > 7) return out;
        for (int i = 0; i < count; ++i) {
            uint8_t* item = out.data() + static_cast<size_t>(i) * size;
            NormalisePoint(item);
            NormalisePoint(item + 12);
            ReplayCallFormat::PutU16(item + 30, item[30]);
            ReplayCallFormat::PutU16(item + 166, item[166]);
            ReplayCallFormat::PutI32(item + 160, 0);
            ReplayCallFormat::PutU16(item + 164, 0);
            size_t nameLength = strnlen(reinterpret_cast<const char*>(item + 32), 127);
            std::memset(item + 32 + nameLength, 0, 128 - nameLength);
            if (kind == 4 || kind == 5 || kind == 7) {
                Normalise24(item + 172);
                Normalise24(item + 176);
            }
            if (kind == 4 || kind == 5) {
                Normalise24(item + 180);
                Normalise24(item + 184);
            }
            if (kind == 5) {
                NormalisePoint(item + 188);
                NormalisePoint(item + 200);
            }
        }
        return out;
    }

  private:
    enum State { kIdle, kRecording, kPaused, kStopped };

    static int32_t SignExtend24(int32_t v) {
        uint32_t low = static_cast<uint32_t>(v) & 0xFFFFFFu;
        return (low & 0x800000u) != 0 ? static_cast<int32_t>(low | 0xFF000000u)
                                      : static_cast<int32_t>(low);
    }
    static void Normalise24(uint8_t* p) {
        ReplayCallFormat::PutI32(p, SignExtend24(ReplayCallFormat::I32(p)));
    }
    static void NormalisePoint(uint8_t* p) {
        Normalise24(p);
        Normalise24(p + 4);
        ReplayCallFormat::PutI32(p + 8,
                                 static_cast<int16_t>(ReplayCallFormat::I32(p + 8) & 0xFFFF));
    }

    static int EffectiveLength(const char* text, int length) {
        if (length >= 1) return length;
        return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    }
    static std::string Prefix(const char* text, int length) {
        if (text == nullptr) return std::string();
        return std::string(text, static_cast<size_t>(length)).c_str();
    }

    // The encoder refuses lists with no items and encodings above 20,480 bytes.
    static bool Encodable(int kind, int count, const void* items) {
        static const int kRecord[10] = {16, 28, 28, 11, 23, 27, 11, 37, 28, 44};
        if (items == nullptr || count <= 0 || kind < 0 || kind > 9) return false;
        return count * kRecord[kind] <= 20480;
    }

    static ReplayModelCommand Make(int type, std::string call) {
        ReplayModelCommand c;
        c.type = type;
        c.call = std::move(call);
        return c;
    }

    void Send() { ++sent_; }

    // The checks every capture passes through; true when the command may be recorded.
    bool Capture(int tick) {
        if (tick < 0) return false;
        lastTick_ = tick;
        return true;
    }

    void Record(int tick, const ReplayModelCommand& c) {
        if (state_ != kRecording) return;
        AddToFrame(tick - tick % 3, c);
    }

    void AddToFrame(int group, const ReplayModelCommand& c) {
        ReplayModelBank& bank = banks_.back();
        bank.groups[group].push_back(c);
        ++recorded_;
        if (bank.distinct.insert(c.Key()).second &&
            static_cast<int>(bank.distinct.size()) == kBankCommands)
            banks_.push_back(ReplayModelBank());
    }

    void EmitSnapshot() {
        if (!hasKept17_) return;
        AddToFrame(lastTick_, kept17_);
        for (const ReplayModelCommand& c : kept1_)
            AddToFrame(lastTick_, c);
        if (hasKept20_) {
            AddToFrame(lastTick_, kept20_);
            if (hasKept21_) AddToFrame(lastTick_, kept21_);
        }
    }

    IYQReplay* replay_;
    State state_ = kIdle;
    int lastTick_ = 1;
    long long sent_ = 0;
    long long recorded_ = 0;
    std::vector<ReplayModelBank> banks_;
    ReplayModelCommand kept17_, kept20_, kept21_;
    bool hasKept17_ = false, hasKept20_ = false, hasKept21_ = false;
    std::vector<ReplayModelCommand> kept1_;
};

}  // namespace yqhost

#endif
