// Shared by the fuzz targets: reads an untrusted unpacked replay file through every reader and
// then touches everything the tables kept, so that a kept block shorter than its size word or a
// text without its terminator shows up under AddressSanitizer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"

namespace yq::fuzz {

inline void CheckCommands(KRepCommandDict& commands) {
    const int stored = commands.ReverseCount();
    for (int id = 1; id <= stored && id <= 65535; ++id) {
        KRepCommand* command = commands.GetById(static_cast<uint16_t>(id));
        if (command == nullptr || command->GetBlock() == nullptr) continue;
        const uint16_t size = command->BlockSize();
        if (size < 2) __builtin_trap();
        std::vector<uint8_t> copy(command->GetBlock(), command->GetBlock() + size);
        if (copy[0] != static_cast<uint8_t>(size)) __builtin_trap();
    }
}

inline void ReadEverySection(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) return;
    {
        KYQRFile file(stream);
        file.ReadHeader();
        file.CheckMagic();
        const int banks = file.Header().BankCount();

        KRepCommandDict commands;
        KRepFrameMap frames;
        for (int bank = 0; bank <= banks + 1 && bank <= 255; ++bank) {
            file.ReadBank(&commands, &frames, static_cast<uint8_t>(bank));
            CheckCommands(commands);
            for (const auto& [group, ids] : frames.Groups()) {
                if (group < 0) __builtin_trap();
                for (uint16_t id : ids)
                    if (id == 0) __builtin_trap();
            }
            commands.Clear();
            frames.Clear();
        }
        KRepPointDict points;
        for (int table = 0; table <= KRepHeader::kPointTableSlots; ++table) {
            file.ReadPoints(&points, static_cast<uint8_t>(table));
            points.Clear();
        }
        KRepNamedRefDict refs;
        file.ReadNamedRefs(&refs);
        KRepStringDict strings;
        file.ReadStrings(&strings);
        // Stops once every stored text was seen; ids may be sparse.
        int seen = 0;
        for (int id = 1; id <= 65535 && seen < strings.ReverseCount(); ++id) {
            const char* text = strings.GetById(static_cast<uint16_t>(id));
            if (text == nullptr) continue;
            ++seen;
            if (std::strlen(text) > 65535) __builtin_trap();
        }
    }
    std::fclose(stream);
}

}  // namespace yq::fuzz
