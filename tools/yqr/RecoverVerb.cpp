// yqr recover: rebuilds a recording cut short (the game crashed or was killed) from the
// temporary file the module left in its temporary folder and the journal beside it
// (journal/KRepJournalRecovery.h), and lists the recoverable recordings of a folder.
#include "RecoverVerb.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ExitStatus.h"
#include "ReplayText.h"
#include "journal/KRepJournal.h"
#include "journal/KRepJournalRecovery.h"

namespace yqr {

namespace {

using Recovery = yq::KRepJournalRecovery;
using yq::KRepJournal;
using yq::KRepJournalReader;

// How the journal ended, when it did not end with the host's stop.
std::string EndOf(const Recovery::Summary& summary) {
    // The order of the tests decides the answer: a stop wins over a gap, a gap over a record that
    // does not fit. The reader's own reason is used only when none of the three is set.
    if (summary.stopped) return "the recording had been stopped: it is complete";
    if (summary.gap)
        return "the journal has a gap (the game outran its writer) that the temporary file "
               "cannot bridge; it ends there";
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

// endTick is exclusive: firstTick 100 and endTick 400 give "ticks 100..399 (300 ticks)". An empty
// or reversed range gives "no ticks".
std::string Ticks(const Recovery::Summary& summary) {
    const int64_t count = summary.endTick - summary.firstTick;
    if (count <= 0) return "no ticks";
    return "ticks " + std::to_string(summary.firstTick) + ".." +
           std::to_string(summary.endTick - 1) + " (" + std::to_string(count) + " ticks)";
}

// "<folder>/X.yqr" -> "<folder>/X-recovered.yqr".
std::string DefaultOut(const std::string& temp) {
    // Only the last extension is dropped, so a.b.yqr becomes a.b-recovered.yqr. A bare name has an
    // empty parent path, and the result then stays relative to the current directory.
    std::filesystem::path path(temp);
    const std::string stem = path.stem().string();
    return (path.parent_path() / (stem + "-recovered.yqr")).string();
}

// Works in two passes: the first gathers the .yqr files that have a journal, the second has
// Recovery::Inspect judge each one and prints a line for it. A recording that cannot be recovered
// is listed with its reason and does not change the exit status; a folder that cannot be opened
// does.
int Scan(const char* folder) {
    // The printable form is for messages only; the folder is opened by its raw name.
    const std::string shownFolder = ReplayText::Printable(folder, std::strlen(folder));
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        std::fprintf(stderr, "yqr: cannot read the folder %s\n", shownFolder.c_str());
        return kExitIo;
    }
    // An entry that cannot be looked at (a link loop, a name that vanished) is passed over:
    // it never hides the recordings beside it.
    std::vector<std::string> temps;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = entries->path();
        if (path.extension() != ".yqr") continue;
        std::error_code entryError;
        const std::string temp = path.string();
        // A .yqr file without a journal is left out silently instead of being listed as not
        // recoverable. A failure here goes to entryError, because the loop stops on error.
        if (std::filesystem::exists(KRepJournal::PathFor(temp.c_str()), entryError))
            temps.push_back(temp);
    }
    // Directory order is unspecified, so sorting keeps the listing the same from run to run.
    std::sort(temps.begin(), temps.end());
    int recoverable = 0;
    for (const std::string& temp : temps) {
        const Recovery::Summary summary = Recovery::Inspect(temp.c_str());
        const std::string name = ReplayText::Printable(temp);
        if (summary.result == Recovery::Result::kRecovered) {
            ++recoverable;
            std::printf("%s: recoverable, %s, %s\n", name.c_str(), Ticks(summary).c_str(),
                        summary.stopped ? "stopped" : "cut");
        } else {
            std::printf("%s: not recoverable: %s\n", name.c_str(),
                        Recovery::Describe(summary.result));
        }
    }
    std::printf("%d recoverable recording%s in %s\n", recoverable, recoverable == 1 ? "" : "s",
                shownFolder.c_str());
    return kExitOk;
}

// Has two modes, chosen by which of file_ and scan_ is filled. Declare binds the options to the
// member strings, which CLI11 fills by reference during parsing, so the object must outlive the
// parse; Incomplete and Run then read them.
class RecoverVerb final : public Verb {
  public:
    RecoverVerb()
        : Verb("recover",
               "rebuild a recording cut short (the game crashed or was killed) from its temporary "
               "file and the journal beside it; --scan lists the recoverable ones in a folder") {}
    void Declare(CLI::App& command) override {
        auto* temp = command.add_option("TEMPFILE", file_,
                                        "the recording's temporary file (UserData/Temp/*.yqr)");
        command.add_option("-o,--output", output_,
                           "the replay file to write (default: TEMPFILE-recovered.yqr beside it)");
        auto* scan =
            command.add_option("--scan", scan_, "list the recoverable recordings in this folder");
        // With this CLI11 itself rejects a command line that gives both TEMPFILE and --scan.
        temp->excludes(scan);
    }
    std::string Incomplete() const override {
        // The two tests are equal when both strings are empty or both are filled, and the message
        // is returned for either case. Exactly one filled string gives an empty text.
        return file_.empty() == scan_.empty() ? "recover needs TEMPFILE or --scan FOLDER" : "";
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string output_;
    std::string scan_;  // --scan: the folder
};

}  // namespace

// A scan returns before output_ is looked at, so -o matters only when a single recording is
// rebuilt. Recovery::Recover does the work and its summary supplies both the exit status and the
// messages.
int RecoverVerb::Run(const RunContext&) {
    if (!scan_.empty()) return Scan(scan_.c_str());
    const std::string out = output_.empty() ? DefaultOut(file_) : output_;
    const char* temp = file_.c_str();
    const Recovery::Summary summary = Recovery::Recover(temp, out.c_str());
    if (summary.result != Recovery::Result::kRecovered) {
        std::fprintf(stderr, "yqr: %s: %s\n", ReplayText::Printable(file_).c_str(),
                     Recovery::Describe(summary.result));
        // Only a failed write counts as an I/O error; every other failure is reported as faulty
        // input.
        return summary.result == Recovery::Result::kWriteFailed ? kExitIo : kExitFaulty;
    }
    std::printf("recovered %s, %d bank%s, into %s\n", Ticks(summary).c_str(), summary.banks,
                summary.banks == 1 ? "" : "s", ReplayText::Printable(out).c_str());
    // A successful recovery may still end early, so the reason for its end is printed as well.
    std::printf("%s\n", EndOf(summary).c_str());
    return kExitOk;
}

// RecoverVerb sits in the unnamed namespace, so other code can obtain one only through this
// function.
std::unique_ptr<Verb> MakeRecoverVerb() {
    return std::make_unique<RecoverVerb>();
}

}  // namespace yqr
