// yqr cut IN -o OUT [--from-group A] [--to-group B] [--unpacked]: the cut is built in a file
// beside OUT (or in the temporary folder for standard output) that is created exclusively under
// a name nothing holds yet, then packed into OUT (the stream form of the module's files, deflated
// on several threads: KRepParallelDeflate; written as KYQRFile::Pack writes, to a part file renamed
// over OUT once complete) or, unpacked, renamed over OUT. That file is removed
// on every way out, and OUT is only ever replaced whole, and only when it is a regular file.
#include "CutVerb.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ExitStatus.h"
#include "GroupRange.h"
#include "LoadedReplay.h"
#include "ReplayCutter.h"
#include "ReplayText.h"
#include "ScratchFile.h"
#include "StandardStreams.h"
#include "file/KRepParallelDeflate.h"
#include "file/KYQRFile.h"
#include "platform/System.h"

namespace yqr {

namespace {

class CutVerb final : public Verb {
  public:
    CutVerb()
        : Verb("cut",
               "a range of frame groups as a replay of its own: the catch-up of its first group, "
               "then the groups") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command
            .add_option("-o,--output", output_,
                        "the replay file to write (- for standard output); a regular file "
                        "there is replaced")
            ->required();
        range_.Declare(command);
        command.add_flag("--unpacked", unpacked_,
                         "write the unpacked form (as yqr unpack writes it), not the packed one");
    }
    std::string Incomplete() const override { return range_.Incomplete(); }
    int Run(const RunContext& context) override;

  private:
    // Why OUT may not be written (printed after "yqr: ") and the exit status; 0 when it may.
    int CheckOutput(std::string* why) const;

    std::string file_;
    std::string output_;
    GroupRange range_;
    bool unpacked_ = false;
};

// The file the cut is built in, beside OUT: "<OUT>.cut", else "<OUT>.cut-1", ..., created
// exclusively so that nothing planted at such a name is opened; removed when it goes.
class BesideFile {
  public:
    explicit BesideFile(const std::string& out) {
        constexpr int kNames = 100;
        for (int attempt = 0; attempt < kNames && !file_.HasStream(); ++attempt) {
            path_ = out + ".cut";
            if (attempt > 0) path_ += "-" + std::to_string(attempt);
            file_.CreateNew(path_.c_str());
        }
        if (!file_.HasStream()) path_.clear();
    }
    ~BesideFile() {
        file_.Close();
        if (!path_.empty()) yq::platform::RemoveFile(path_.c_str());
    }
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    yq::KYQRFile& File() { return file_; }
    const std::string& Path() const { return path_; }
    // Closes the file and moves it to `to`; afterwards there is nothing left to remove.
    bool MoveTo(const std::string& to) {
        if (file_.Close() != 1) return false;
        if (!yq::platform::MoveFileReplacing(path_.c_str(), to.c_str())) return false;
        path_.clear();
        return true;
    }

  private:
    yq::KYQRFile file_;
    std::string path_;
};

// Packs `cut` into `path` as KYQRFile::Pack does, deflating on several threads.
bool Pack(yq::KYQRFile& cut, const std::string& path) {
    return cut.PackOnHelpers(path.c_str(), yq::KRepParallelDeflate::Helpers()) != 0;
}

}  // namespace

int CutVerb::CheckOutput(std::string* why) const {
    if (StandardStreams::IsStandard(output_)) return kExitOk;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(output_, error);
    const std::string name = ReplayText::Printable(output_);
    if (fs::is_symlink(status)) {
        *why = name + " is a symbolic link: yqr cut replaces only a regular file";
        return kExitIo;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        *why = name + " is not a regular file: yqr cut replaces only a regular file";
        return kExitIo;
    }
    if (fs::exists(status) && !StandardStreams::IsStandard(file_) &&
        fs::equivalent(file_, output_, error) && !error) {
        *why = name + " is the file being cut: write the cut to another file";
        return kExitUsage;
    }
    return kExitOk;
}

int CutVerb::Run(const RunContext& context) {
    std::string why;
    if (const int status = CheckOutput(&why); status != kExitOk) {
        std::fprintf(stderr, "yqr: %s\n", why.c_str());
        return status;
    }
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    // A damaged file holds less than it says: a cut of it would pass for a whole one.
    if (replay.Damaged()) {
        replay.ReportDamage();
        std::fprintf(stderr, "yqr: nothing written: a damaged replay is not cut\n");
        return kExitFaulty;
    }
    const auto timeline = replay.Model().Timeline();
    long long first = 0;
    long long last = 0;
    if (!range_.Resolve(timeline, &first, &last)) {
        std::fprintf(stderr, "yqr: %s: the range holds none of its %zu frame groups\n",
                     ReplayText::Printable(file_).c_str(), timeline.size());
        return kExitUsage;
    }

    const bool toStandard = StandardStreams::IsStandard(output_);
    // Standard output: the cut is built in the temporary folder, then copied out.
    ScratchFile standardCut(".yqr");
    yq::KYQRFile standardFile;
    std::unique_ptr<BesideFile> beside;
    yq::KYQRFile* out = nullptr;
    if (toStandard) {
        if (standardCut.Stream() != nullptr && standardCut.CloseStream() &&
            standardFile.Open(standardCut.Path().c_str(), "w+b") == 1)
            out = &standardFile;
    } else {
        beside = std::make_unique<BesideFile>(output_);
        if (beside->File().HasStream()) out = &beside->File();
    }
    if (out == nullptr) {
        std::fprintf(stderr, "yqr: cannot create a file to build the cut in %s\n",
                     toStandard ? "the temporary folder"
                                : ("beside " + ReplayText::Printable(output_)).c_str());
        return kExitIo;
    }

    ReplayCutter cutter(replay.Model(), replay.LeadInGroups());
    const ReplayCutter::Outcome outcome = cutter.Write(first, last, out);
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "yqr: cannot cut groups %lld..%lld of %s: %s\n", first, last,
                     ReplayText::Printable(file_).c_str(), outcome.error.c_str());
        return kExitFaulty;
    }
    const std::string shownOut =
        toStandard ? std::string(StandardStreams::kOutputName) : ReplayText::Printable(output_);
    const std::string shownIn = StandardStreams::IsStandard(file_)
                                    ? std::string(StandardStreams::kInputName)
                                    : ReplayText::Printable(file_);
    bool written = !out->WriteFailed() && out->FlushWrites();
    if (written) {
        if (toStandard && unpacked_) {
            written =
                standardFile.Close() == 1 && StandardStreams::CopyFileToOutput(standardCut.Path());
        } else if (toStandard) {
            ScratchFile packed(".yqr");
            written = packed.Stream() != nullptr && packed.CloseStream() &&
                      Pack(standardFile, packed.Path()) &&
                      StandardStreams::CopyFileToOutput(packed.Path());
        } else if (unpacked_) {
            written = beside->MoveTo(output_);
        } else {
            written = Pack(*out, output_);
        }
    }
    if (!written) {
        std::fprintf(stderr, "yqr: could not write %s\n", shownOut.c_str());
        return kExitIo;
    }
    // Standard output carries the replay: the summary goes to stderr then.
    std::FILE* report = toStandard ? stderr : stdout;
    const auto& from = timeline[static_cast<size_t>(first)];
    const auto& to = timeline[static_cast<size_t>(last)];
    std::fprintf(report,
                 "cut groups %lld..%lld (bank %d group %d .. bank %d group %d) of %s into %s: "
                 "%lld frame groups (the catch-up of %d commands, then %lld), %d bank%s\n",
                 first, last, from.bank, from.group, to.bank, to.group, shownIn.c_str(),
                 shownOut.c_str(), outcome.groups, outcome.catchUpCommands, last - first + 1,
                 outcome.banks, outcome.banks == 1 ? "" : "s");
    return kExitOk;
}

std::unique_ptr<Verb> MakeCutVerb() {
    return std::make_unique<CutVerb>();
}

}  // namespace yqr
