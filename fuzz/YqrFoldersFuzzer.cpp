// Arbitrary bytes as a temporary folder that yqr is pointed at. The first byte picks hostile
// neighbours: a FIFO and a folder named like a recording and its journal, a link loop named like
// a journal, a link planted at the name of recover's rebuilt file, a name full of terminal
// escapes. The rest is the journal of a recording beside its temporary file (named as the
// journal's begin record names it, so that recovery gets past the name check). Then what
// `yqr recover --scan`, `yqr recover` and `yqr info` do with every entry. An open that waits on a
// FIFO shows as libFuzzer's timeout; a file written through the planted link, or a scratch file
// left in the folder, stops the run.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "InspectVerbs.h"
#include "RecoverVerb.h"
#include "Verb.h"
#include "journal/KRepJournalFormat.h"
#include "journal/KRepJournalReader.h"

namespace {

namespace fs = std::filesystem;

fs::path g_base;

// Runs one verb with the arguments after its name, as main does.
void Run(std::unique_ptr<yqr::Verb> verb, const std::vector<std::string>& args) {
    CLI::App app{"fuzz"};
    app.allow_windows_style_options(false);
    CLI::App* command = app.add_subcommand(verb->Name(), verb->Help());
    verb->Declare(*command);
    std::vector<std::string> words{"yqr", verb->Name()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
        return;
    }
    if (!verb->Incomplete().empty()) return;
    yqr::RunContext context;
    context.progress = false;
    verb->Run(context);
}

// The temporary file's name the journal's begin record gives; "rec.yqr" when it gives none
// that can name a file in the folder.
std::string TempNameOf(const uint8_t* journal, size_t size) {
    namespace jf = yq::journal_format;
    yq::KRepJournalReader reader(journal, size);
    yq::KRepJournalReader::Record begin;
    if (!reader.Next(&begin) || begin.kind != jf::kBegin ||
        begin.size < static_cast<uint32_t>(jf::kBeginNameOffset))
        return "rec.yqr";
    const size_t length =
        begin.body[jf::kBeginNameLengthOffset] | (begin.body[jf::kBeginNameLengthOffset + 1] << 8);
    if (length == 0 || length > 64 || jf::kBeginNameOffset + length > begin.size) return "rec.yqr";
    std::string name(reinterpret_cast<const char*>(begin.body + jf::kBeginNameOffset), length);
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || name == "." ||
        name == "..")
        return "rec.yqr";
    return name;
}

void WriteBytes(const fs::path& path, const uint8_t* bytes, size_t size) {
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(bytes, 1, size, out);
        std::fclose(out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/yqr-folder-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_base = pattern;
    // What the verbs print would only slow the run down; their exit paths are what counts.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_base, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t layout = data[0];
    const uint8_t* journal = data + 1;
    const size_t journalSize = size - 1;
    std::error_code error;
    const fs::path folder = g_base / "Temp";
    fs::remove_all(folder, error);
    fs::create_directory(folder, error);
    const fs::path victim = g_base / "someone-elses.txt";
    WriteBytes(victim, reinterpret_cast<const uint8_t*>("keep"), 4);

    // The recording: its journal, and a temporary file holding the journal's first bytes (a
    // cut header, as after a crash early in the recording) or nothing.
    const std::string temp = TempNameOf(journal, journalSize);
    WriteBytes(folder / (temp + ".jnl"), journal, journalSize);
    WriteBytes(folder / temp, journal, (layout & 0x40) ? journalSize / 2 : 0);
    std::set<std::string> made{temp, temp + ".jnl"};
    if (layout & 0x01) {
        mkfifo((folder / "fifo.yqr").c_str(), 0600);
        mkfifo((folder / "fifo.yqr.jnl").c_str(), 0600);
        made.insert({"fifo.yqr", "fifo.yqr.jnl"});
    }
    if (layout & 0x02) {
        fs::create_directory(folder / "dir.yqr", error);
        fs::create_directory(folder / "dir.yqr.jnl", error);
        made.insert({"dir.yqr", "dir.yqr.jnl"});
    }
    if (layout & 0x04) {
        fs::create_symlink("loop.yqr.jnl", folder / "loop.yqr.jnl", error);
        fs::create_symlink("loop.yqr", folder / "loop.yqr", error);
        made.insert({"loop.yqr", "loop.yqr.jnl"});
    }
    const fs::path out = folder / "out.yqr";
    if (layout & 0x08) {
        fs::create_symlink(victim, folder / "out.yqr.rebuilt", error);
        made.insert("out.yqr.rebuilt");
    }
    if (layout & 0x10) {
        const std::string evil = "evil\x1b[2J\x1b]0;x\x07.yqr";
        WriteBytes(folder / evil, journal, journalSize);
        WriteBytes(folder / (evil + ".jnl"), journal, journalSize);
        made.insert({evil, evil + ".jnl"});
    }
    if (layout & 0x20) {
        // A journal that is a link to the recording's journal.
        fs::create_symlink(temp + ".jnl", folder / "alias.yqr.jnl", error);
        WriteBytes(folder / "alias.yqr", nullptr, 0);
        made.insert({"alias.yqr", "alias.yqr.jnl"});
    }
    made.insert("out.yqr");

    Run(yqr::MakeRecoverVerb(), {"--scan", folder.string()});
    for (const std::string& name : made) {
        if (name == "out.yqr" || name.size() < 4 || name.compare(name.size() - 4, 4, ".yqr") != 0)
            continue;
        Run(yqr::MakeRecoverVerb(), {(folder / name).string(), "-o", out.string()});
        Run(yqr::MakeInfoVerb(), {(folder / name).string()});
    }

    // Nothing written through the planted link, nothing of yqr's own left behind.
    std::FILE* kept = std::fopen(victim.c_str(), "rb");
    char content[8] = {};
    const size_t got = kept != nullptr ? std::fread(content, 1, sizeof content, kept) : 0;
    if (kept != nullptr) std::fclose(kept);
    if (got != 4 || std::string(content, 4) != "keep") __builtin_trap();
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (made.count(entry.path().filename().string()) == 0) __builtin_trap();
    return 0;
}
