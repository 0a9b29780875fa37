// A folder as `yqr recover --scan` meets it, its contents fuzzed: a recording's journal and its
// temporary file, and beside them what a stranger's folder may hold: the journal of another
// recording, a FIFO named like a temporary file with a FIFO as its journal, links that loop
// named like a recording and its journal, folders named like them. The scan lists the folder,
// then the recording is recovered from disk into a replay file in that folder.
//
// Byte 0: bit 0 is the journal's form (JournalFrames.h; the rest of the input is the journal);
// bits 1-2 choose the temporary file beside it:
//   0  none;
//   1  the start of the rebuilt file that the recorder had written when the journal ends, the
//      temporary file a real cut leaves (the recovery then packs the replay);
//   2  the same with one byte changed, at the position bits 3-7 pick (a temporary file that
//      does not match its journal);
//   3  an empty file.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "JournalFrames.h"
#include "RecoverVerb.h"
#include "Verb.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournal.h"
#include "journal/KRepJournalRecovery.h"

namespace {

namespace fs = std::filesystem;
using yq::KRepJournal;

// The temporary file name the seed journals' begin records give.
const char kTempName[] = "20260101000000.yqr";

std::string g_folder;

void RemoveFolder() {
    std::error_code ignored;
    if (!g_folder.empty()) fs::remove_all(g_folder, ignored);
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    return std::fclose(file) == 0 && written;
}

// The bytes the recorder's temporary file held when the journal ended: the rebuilt file up to
// the size the recovery reports for it. Empty when nothing can be rebuilt.
std::vector<uint8_t> HandedBytes(const std::vector<uint8_t>& journal) {
    std::vector<uint8_t> bytes;
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) return bytes;
    int64_t handedEnd = 0;
    bool rebuilt = false;
    {
        yq::KYQRFile out(scratch);
        yq::KRepJournalRecovery recovery;
        rebuilt =
            recovery.Rebuild(journal.data(), journal.size(), kTempName, &out, &handedEnd).result ==
            yq::KRepJournalRecovery::Result::kRecovered;
    }
    if (rebuilt && handedEnd > 0 && std::fseek(scratch, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(handedEnd));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), scratch));
    }
    std::fclose(scratch);
    return bytes;
}

// The entries of the folder that every input meets: made once.
bool MakeStrangeEntries() {
    const std::string fifo = g_folder + "/fifo.yqr";
    const std::string loop = g_folder + "/loop.yqr";
    std::error_code error;
    fs::create_directory(g_folder + "/folder.yqr", error);
    fs::create_directory(KRepJournal::PathFor((g_folder + "/folder.yqr").c_str()), error);
    return mkfifo(fifo.c_str(), 0600) == 0 &&
           mkfifo(KRepJournal::PathFor(fifo.c_str()).c_str(), 0600) == 0 &&
           symlink("loop.yqr", loop.c_str()) == 0 &&
           symlink("loop.yqr.jnl.jnl", KRepJournal::PathFor(loop.c_str()).c_str()) == 0 &&
           symlink("loop.yqr.jnl", (KRepJournal::PathFor(loop.c_str()) + ".jnl").c_str()) == 0 &&
           WriteWhole(g_folder + "/other.yqr", {});
}

// yqr recover --scan FOLDER, through the verb as the command line declares and runs it.
void Scan() {
    std::unique_ptr<yqr::Verb> verb = yqr::MakeRecoverVerb();
    CLI::App app("yqr");
    CLI::App* command = app.add_subcommand(verb->Name(), verb->Help());
    verb->Declare(*command);
    const char* argv[] = {"yqr", "recover", "--scan", g_folder.c_str()};
    try {
        app.parse(static_cast<int>(sizeof argv / sizeof argv[0]), argv);
    } catch (const CLI::ParseError&) {
        __builtin_trap();
    }
    if (!verb->Incomplete().empty()) __builtin_trap();
    yqr::RunContext context;
    context.progress = false;
    verb->Run(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The scan's listing goes nowhere: libFuzzer reports on stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    std::string pattern = (fs::temp_directory_path() / "yq-fuzz-scan-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(RemoveFolder);
    if (!MakeStrangeEntries()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> journal = yq_fuzz::JournalOf(data[0], data + 1, size - 1);
    const std::string temp = g_folder + "/" + kTempName;
    const std::string out = g_folder + "/recovered.yqr";
    const int tempForm = (data[0] >> 1) & 3;
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (tempForm == 1 || tempForm == 2) {
        std::vector<uint8_t> handed = HandedBytes(journal);
        if (tempForm == 2 && !handed.empty()) handed[(data[0] >> 3) * 97 % handed.size()] ^= 0x5a;
        if (!WriteWhole(temp, handed)) std::abort();
    } else if (tempForm == 3 && !WriteWhole(temp, {})) {
        std::abort();
    }
    if (!WriteWhole(KRepJournal::PathFor(temp.c_str()), journal) ||
        !WriteWhole(KRepJournal::PathFor((g_folder + "/other.yqr").c_str()), journal))
        std::abort();

    Scan();
    yq::KRepJournalRecovery::Recover(temp.c_str(), out.c_str());
    // Recovery writes nothing but the replay it is asked for.
    if (fs::exists(out + ".rebuilt", ignored)) __builtin_trap();
    fs::remove(out, ignored);
    return 0;
}
