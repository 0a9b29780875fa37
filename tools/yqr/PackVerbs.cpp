// The verbs that change a replay's form: unpack (inflate a packed file) and pack (deflate an
// unpacked file as the module does).
#include "PackVerbs.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ExitStatus.h"
#include "ReplayInput.h"
#include "file/KRepFile.h"
#include "file/KYQRFile.h"

namespace yqr {

namespace {

class UnpackVerb final : public Verb {
  public:
    UnpackVerb() : Verb("unpack", "inflate a packed replay file") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_option("-o,--output,OUT", output_, "the unpacked file to write")->required();
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string output_;
};

class PackVerb final : public Verb {
  public:
    PackVerb() : Verb("pack", "deflate an unpacked replay file as the module does") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_option("-o,--output,OUT", output_, "the packed file to write")->required();
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string output_;
};

}  // namespace

int UnpackVerb::Run(const RunContext& context) {
    ReplayInput input;
    const ReplayInput::Status status = input.Open(file_, context.progress);
    if (status == ReplayInput::kCannotOpen || status == ReplayInput::kNoScratch) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitIo;
    }
    // Packed data that unpack to something other than a replay are written all the same, so
    // they can be looked at; the status still says what they are.
    if (status == ReplayInput::kNotReplay && !(input.WasPacked() && input.HasFile())) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitFaulty;
    }
    if (!input.WasPacked()) {
        std::fprintf(stderr, "yqr: %s is already unpacked\n", file_.c_str());
        return kExitFaulty;
    }
    yq::KYQRFile& file = input.File();
    yq::KRepFile out;
    errno = 0;
    if (out.Open(output_.c_str(), "wb") != 1) {
        std::fprintf(stderr, "yqr: cannot create %s: %s\n", output_.c_str(), std::strerror(errno));
        return kExitIo;
    }
    bool written = file.Seek(0, 0) == 1;
    char chunk[32768];
    int got;
    while (written && (got = file.Read(chunk, 1, sizeof chunk)) > 0)
        written = out.Write(chunk, got, 1) == 1;
    written &= out.Flush() == 1;
    written &= out.Close() == 1;
    if (!written) {
        std::fprintf(stderr, "yqr: could not write %s\n", output_.c_str());
        return kExitIo;
    }
    if (status == ReplayInput::kDamaged || status == ReplayInput::kNotReplay) {
        std::fprintf(stderr, "yqr: %s (what unpacked is written)\n", input.Error().c_str());
        return kExitFaulty;
    }
    return kExitOk;
}

int PackVerb::Run(const RunContext&) {
    ReplayInput input;
    const ReplayInput::Status status = input.Open(file_, false);
    if (status == ReplayInput::kCannotOpen || status == ReplayInput::kNoScratch) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitIo;
    }
    if (status == ReplayInput::kNotReplay) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitFaulty;
    }
    if (input.WasPacked()) {
        std::fprintf(stderr, "yqr: %s is packed already, not an unpacked replay file\n",
                     file_.c_str());
        return kExitFaulty;
    }
    if (input.File().Pack(output_.c_str()) == 0) {
        std::fprintf(stderr, "yqr: could not write %s\n", output_.c_str());
        return kExitIo;
    }
    return kExitOk;
}

std::unique_ptr<Verb> MakeUnpackVerb() {
    return std::make_unique<UnpackVerb>();
}
std::unique_ptr<Verb> MakePackVerb() {
    return std::make_unique<PackVerb>();
}

}  // namespace yqr
