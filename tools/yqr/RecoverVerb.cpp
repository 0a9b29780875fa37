#include "tools/yqr/RecoverVerb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "file/KRepJournal.h"
#include "file/KRepJournalRecovery.h"

namespace yq::yqr {

namespace {

using Recovery = KRepJournalRecovery;

int RecoverUsage() {
    std::fprintf(stderr,
                 "usage: yqr recover TEMPFILE [-o OUT]\n"
                 "       yqr recover --scan FOLDER\n");
    return 2;
}

// How the journal ended, when it did not end with the host's stop.
std::string EndOf(const Recovery::Summary& summary) {
    if (summary.stopped) return "the recording had been stopped: it is complete";
    if (summary.gap) return "the journal has a gap (the game outran its writer); it ends there";
    if (summary.inconsistent) return "the journal holds a record that does not fit; it ends there";
    switch (summary.reading) {
        case KRepJournalReader::Stop::kCut:
            return "the journal ends inside a record (the game stopped while writing it)";
        case KRepJournalReader::Stop::kBadChecksum:
            return "a damaged record (bad checksum) ends the journal";
        case KRepJournalReader::Stop::kBadLength:
            return "a damaged record (bad length) ends the journal";
        default:
            return "the journal ends after a whole record";
    }
}

std::string Ticks(const Recovery::Summary& summary) {
    const int count = summary.endTick - summary.firstTick;
    if (count <= 0) return "no ticks";
    return "ticks " + std::to_string(summary.firstTick) + ".." +
           std::to_string(summary.endTick - 1) + " (" + std::to_string(count) + " ticks)";
}

// "<folder>/X.yqr" -> "<folder>/X-recovered.yqr".
std::string DefaultOut(const std::string& temp) {
    std::filesystem::path path(temp);
    const std::string stem = path.stem().string();
    return (path.parent_path() / (stem + "-recovered.yqr")).string();
}

int Scan(const char* folder) {
    std::error_code error;
    std::vector<std::string> temps;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".yqr") continue;
        const std::string path = entry.path().string();
        if (std::filesystem::exists(KRepJournal::PathFor(path.c_str()), error))
            temps.push_back(path);
    }
    if (error) {
        std::fprintf(stderr, "yqr: cannot read the folder %s\n", folder);
        return 1;
    }
    std::sort(temps.begin(), temps.end());
    int recoverable = 0;
    for (const std::string& temp : temps) {
        const Recovery::Summary summary = Recovery::Inspect(temp.c_str());
        if (summary.result == Recovery::Result::kRecovered) {
            ++recoverable;
            std::printf("%s: recoverable, %s%s\n", temp.c_str(), Ticks(summary).c_str(),
                        summary.stopped ? ", stopped" : "");
        } else {
            std::printf("%s: not recoverable: %s\n", temp.c_str(),
                        Recovery::Describe(summary.result));
        }
    }
    std::printf("%d recoverable recording%s in %s\n", recoverable, recoverable == 1 ? "" : "s",
                folder);
    return 0;
}

}  // namespace

int RunRecover(int count, char** args) {
    if (count == 2 && std::strcmp(args[0], "--scan") == 0) return Scan(args[1]);
    std::string out;
    if (count == 3 && std::strcmp(args[1], "-o") == 0) {
        out = args[2];
    } else if (count == 1 && args[0][0] != '-') {
        out = DefaultOut(args[0]);
    } else {
        return RecoverUsage();
    }
    const char* temp = args[0];
    const Recovery::Summary summary = Recovery::Recover(temp, out.c_str());
    if (summary.result != Recovery::Result::kRecovered) {
        std::fprintf(stderr, "yqr: %s: %s\n", temp, Recovery::Describe(summary.result));
        return 1;
    }
    std::printf("recovered %s, %d bank%s, into %s\n", Ticks(summary).c_str(), summary.banks,
                summary.banks == 1 ? "" : "s", out.c_str());
    std::printf("%s\n", EndOf(summary).c_str());
    return 0;
}

}  // namespace yq::yqr
