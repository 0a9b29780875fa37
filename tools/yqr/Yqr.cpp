// yqr: looks into replay files for game developers.
//
//   yqr info FILE       prints the header and what every section holds; FILE may be packed (as
//                       the game writes it) or unpacked
//   yqr unpack IN OUT   inflates a packed replay file
//   yqr pack IN OUT     deflates an unpacked replay file the way the module does
//   yqr recover TEMPFILE [-o OUT]   rebuilds a recording cut short from its temporary file and
//                       its journal (RecoverVerb.h); yqr recover --scan FOLDER lists them
//
// Files are read through the module's own checked readers, so a damaged or hostile file gives
// a report, never a crash. Exit status: 0 success, 1 the file is not a sound replay or could not
// be written, 2 wrong usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "platform/System.h"
#include "tools/yqr/RecoverVerb.h"

namespace {

using namespace yq;

int Usage() {
    std::fprintf(stderr,
                 "usage: yqr info FILE\n"
                 "       yqr unpack IN OUT\n"
                 "       yqr pack IN OUT\n"
                 "       yqr recover TEMPFILE [-o OUT]\n"
                 "       yqr recover --scan FOLDER\n");
    return 2;
}

bool StartsWithMagic(const char* path) {
    KRepFile file;
    if (file.Open(path, "rb") != 1) return false;
    uint8_t magic[KRepHeader::kMagicSize] = {};
    return file.Read(magic, sizeof magic, 1) == 1 &&
           std::memcmp(magic, KRepHeader::kMagic, sizeof magic) == 0;
}

// The text field with anything unprintable escaped, so a hostile text cannot drive the terminal.
std::string PrintableText(const KRepHeader& header) {
    std::string out;
    for (int i = 0; i < header.TextLength(); ++i) {
        const unsigned char c = header.Text()[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// The unpacked form of the file under inspection, in the user's temporary folder (std::tmpfile
// would use the root of the drive on Windows, where a user may not create files). The file is
// created exclusively under a fresh name, so nothing of anyone else's is emptied, and removed
// again when the object goes.
class ScratchFile {
  public:
    ScratchFile() {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) return;
        const auto tag = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < kAttempts && stream == nullptr; ++attempt) {
            const std::filesystem::path candidate =
                folder / ("yqr-" + std::to_string(tag) + "-" + std::to_string(attempt) + ".tmp");
            path = candidate.string();
            stream = platform::CreateFileExclusive(path.c_str());
        }
        if (stream == nullptr) path.clear();
    }
    ~ScratchFile() {
        if (stream != nullptr) std::fclose(stream);
        if (!path.empty()) platform::RemoveFile(path.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::FILE* Stream() const { return stream; }

  private:
    static constexpr int kAttempts = 100;
    std::string path;
    std::FILE* stream = nullptr;
};

// Fills `file` (a fresh scratch stream) with the unpacked form of `path`. False when `path`
// cannot be opened; `complete` tells whether the packed data inflated whole.
bool LoadUnpacked(KYQRFile& file, const char* path, bool* complete) {
    if (StartsWithMagic(path)) {
        KRepFile source;
        if (source.Open(path, "rb") != 1) return false;
        char chunk[32768];
        int got;
        while ((got = source.Read(chunk, 1, sizeof chunk)) > 0)
            file.Write(chunk, got, 1);
        *complete = true;
        return true;
    }
    KRepFile packed;
    if (packed.Open(path, "rb") != 1) return false;
    *complete = file.Progress().UnpackStreamChecked(&file, &packed);
    return true;
}

int Info(const char* path) {
    ScratchFile scratch;
    if (scratch.Stream() == nullptr) {
        std::fprintf(stderr, "yqr: no scratch file\n");
        return 1;
    }
    int status = 0;
    {
        KYQRFile file(scratch.Stream());
        bool complete = false;
        if (!LoadUnpacked(file, path, &complete)) {
            std::fprintf(stderr, "yqr: cannot open %s\n", path);
            return 1;
        }
        file.Flush();
        const KRepHeader header = *file.ReadHeader();
        const int size = file.CheckMagic();
        std::printf("file:            %s\n", path);
        std::printf("unpacked size:   %d bytes%s\n", file.Size(),
                    complete ? "" : " (packed data damaged or cut short)");
        if (size == 0) {
            std::printf("not a replay file: no complete header with the magic \"YQR\"\n");
            return 1;
        }
        std::printf("version:         %u (header of %d bytes)\n", header.Version(),
                    KRepHeader::SizeForVersion(header.Version()));
        std::printf("text:            \"%s\"\n", PrintableText(header).c_str());
        std::printf("value:           %d\n", header.Value());
        std::printf("capture mark:    %u\n", header.CaptureMark());
        std::printf("banks:           %u\n", header.BankCount());
        if (!complete) status = 1;

        const int banks = header.BankCount();
        for (int bank = 1; bank <= banks; ++bank) {
            KRepCommandDict commands;
            KRepFrameMap frames;
            const int ok = file.ReadBank(&commands, &frames, static_cast<uint8_t>(bank));
            long ids = 0;
            for (const auto& [group, list] : frames.Groups())
                ids += static_cast<long>(list.size());
            const auto& groups = frames.Groups();
            std::printf("bank %3d at %10d: %5d commands, %5d frame groups", bank,
                        header.BankOffset(bank), commands.ReverseCount(), frames.GroupCount());
            if (!groups.empty())
                std::printf(" (%d..%d)", groups.front().first, groups.back().first);
            std::printf(", %ld ids%s\n", ids, ok ? "" : "  DAMAGED");
            if (!ok) status = 1;
            // A negative frame group closes the file; nothing further can be read.
            if (!file.HasStream()) break;
        }
        const int tables = banks > 0 ? KRepHeader::PointTableOfBank(banks) : 0;
        for (int table = 0; table <= tables && file.HasStream(); ++table) {
            KRepPointDict points;
            const int ok = file.ReadPoints(&points, static_cast<uint8_t>(table));
            std::printf("point table %2d at %10d: %5d points%s\n", table, header.PointOffset(table),
                        points.ReverseCount(), ok ? "" : "  DAMAGED");
            if (!ok) status = 1;
        }
        if (file.HasStream()) {
            KRepNamedRefDict refs;
            const int ok = file.ReadNamedRefs(&refs);
            std::printf("named refs at %10d: %5d entries%s\n", header.NamedRefOffset(),
                        refs.ReverseCount(), ok ? "" : "  DAMAGED");
            if (!ok) status = 1;
        }
        if (file.HasStream()) {
            KRepStringDict strings;
            const int ok = file.ReadStrings(&strings);
            std::printf("strings    at %10d: %5d entries%s\n", header.StringOffset(),
                        strings.ReverseCount(), ok ? "" : "  DAMAGED");
            if (!ok) status = 1;
        }
    }
    return status;
}

int Unpack(const char* in, const char* out) {
    KYQRFile file;
    if (file.Open(out, "w+b") != 1) {
        std::fprintf(stderr, "yqr: cannot create %s\n", out);
        return 1;
    }
    KRepFile packed;
    if (packed.Open(in, "rb") != 1) {
        std::fprintf(stderr, "yqr: cannot open %s\n", in);
        return 1;
    }
    const bool complete = file.Progress().UnpackStreamChecked(&file, &packed);
    const bool flushed = file.Flush() == 1;
    file.ReadHeader();
    const int size = file.CheckMagic();
    if (file.Close() != 1 || !flushed) {
        std::fprintf(stderr, "yqr: could not write %s\n", out);
        return 1;
    }
    if (!complete) std::fprintf(stderr, "yqr: %s is damaged or cut short\n", in);
    if (size == 0) std::fprintf(stderr, "yqr: %s does not hold a replay file\n", in);
    return complete && size > 0 ? 0 : 1;
}

int Pack(const char* in, const char* out) {
    if (!StartsWithMagic(in)) {
        std::fprintf(stderr, "yqr: %s is not an unpacked replay file\n", in);
        return 1;
    }
    KYQRFile file;
    if (file.Open(in, "rb") != 1) {
        std::fprintf(stderr, "yqr: cannot open %s\n", in);
        return 1;
    }
    if (file.Pack(out) == 0) {
        std::fprintf(stderr, "yqr: could not write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "recover") == 0)
        return yq::yqr::RunRecover(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return Info(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return Unpack(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0) return Pack(argv[2], argv[3]);
    return Usage();
}
