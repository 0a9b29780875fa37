// Writes the fuzzers' seed corpus with the module's own writers:
//   <out>/replay_reader/*.rep  unpacked replay files
//   <out>/unpack/*.yqr         the same files packed
// usage: fuzz_seed_corpus <out>
#include <cstdio>
#include <cstring>
#include <string>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"

namespace {

using namespace yq;

void AddCommands(KRepCommandDict& commands, KRepFrameMap& frames, int seed, int count) {
    for (int i = 0; i < count; ++i) {
        KRepCommand command;
        if (!command.Allocate((seed + i) % 26, 2 + (i * 5) % 23)) continue;
        for (int b = 2; b < command.BlockSize(); ++b)
            command.GetBlock()[b] = static_cast<uint8_t>(seed * 31 + b);
        uint16_t id = 0;
        if (!commands.FindOrAdd(&command, &id)) command.Release();
        frames.Append(KRepFrameMap::GroupOf(i), id);
    }
}

// Writes a recording of `banks` banks the way the writer thread orders it.
bool WriteRecording(const std::string& path, int banks, int perBank, bool oldVersion) {
    KYQRFile file;
    if (file.Open(path.c_str(), "w+b") != 1) return false;
    file.WriteHeader(nullptr);
    file.SetHeaderInfo("seed recording", banks);
    KRepStringDict strings;
    KRepNamedRefDict refs;
    KRepPointDict points;
    for (int bank = 1; bank <= banks; ++bank) {
        KRepCommandDict commands;
        KRepFrameMap frames;
        AddCommands(commands, frames, bank, perBank);
        const std::string name = "name" + std::to_string(bank);
        KRepNamedRef ref =
            KRepNamedRef::Make(bank * 1000, 1, 2, 3, strings.FindOrAdd(name.c_str(), 0));
        uint16_t id = 0;
        refs.FindOrAdd(&ref, &id);
        KRepPackedPoint point = KRepPackedPoint::Pack(KRepPoint{bank, -bank, bank * 7});
        points.FindOrAdd(&point, &id);
        file.WriteBank(&commands, &frames);
        if (bank % 3 == 0 && bank != banks) {
            file.WritePoints(&points);
            points.Clear();
        }
    }
    file.WriteNamedRefs(&refs);
    file.WritePoints(&points);
    file.WriteStrings(&strings);
    if (oldVersion) file.Header().SetVersion(13);
    file.WriteHeader(nullptr);
    return file.Close() == 1;
}

bool PackInto(const std::string& unpacked, const std::string& packed) {
    KYQRFile file;
    if (file.Open(unpacked.c_str(), "rb") != 1) return false;
    return file.Pack(packed.c_str()) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const struct {
        const char* name;
        int banks;
        int perBank;
        bool oldVersion;
    } seeds[] = {
        {"empty", 0, 0, false},
        {"one-bank", 1, 12, false},
        {"four-banks", 4, 6, false},
        {"version-13", 2, 4, true},
    };
    for (const auto& seed : seeds) {
        const std::string unpacked = out + "/replay_reader/" + seed.name + ".rep";
        const std::string packed = out + "/unpack/" + seed.name + ".yqr";
        if (!WriteRecording(unpacked, seed.banks, seed.perBank, seed.oldVersion) ||
            !PackInto(unpacked, packed)) {
            std::fprintf(stderr, "could not write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
