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
#include "ScratchFile.h"
#include "StandardStreams.h"
#include "file/KRepFile.h"
#include "file/KRepParallelDeflate.h"
#include "file/KYQRFile.h"

namespace yqr {

namespace {

// What unpack and pack declare alike: FILE, then the file to write as a second argument OUT or
// as -o OUT ("-": standard output).
class FormVerb : public Verb {
  public:
    FormVerb(const char* name, const char* help, const char* outputHelp)
        : Verb(name, help), outputHelp_(outputHelp) {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_option("OUT", positionalOutput_, outputHelp_);
        command.add_option("-o,--output", output_, outputHelp_);
    }
    std::string Incomplete() const override {
        if (output_.empty() == positionalOutput_.empty())
            return std::string(Name()) + " needs the file to write: OUT or -o OUT, not both";
        return "";
    }

  protected:
    const std::string& Output() const { return output_.empty() ? positionalOutput_ : output_; }
    const std::string& OutputName() const {
        static const std::string kStandard = StandardStreams::kOutputName;
        return StandardStreams::IsStandard(Output()) ? kStandard : Output();
    }

    std::string file_;

  private:
    const char* outputHelp_;
    std::string output_;
    std::string positionalOutput_;
};

class UnpackVerb final : public FormVerb {
  public:
    UnpackVerb()
        : FormVerb("unpack", "inflate a packed replay file",
                   "the unpacked file to write (- for standard output)") {}
    int Run(const RunContext& context) override;
};

class PackVerb final : public FormVerb {
  public:
    PackVerb()
        : FormVerb("pack", "deflate an unpacked replay file as the module does",
                   "the packed file to write (- for standard output)") {}
    int Run(const RunContext& context) override;
};

// Copies what `file` holds from its start to `out`; false on a read or write error.
template <class WriteChunk>
bool CopyOut(yq::KYQRFile& file, WriteChunk write) {
    bool written = file.Seek(0, 0) == 1;
    char chunk[32768];
    int got;
    while (written && (got = file.Read(chunk, 1, sizeof chunk)) > 0)
        written = write(chunk, got);
    return written;
}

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
    bool written;
    if (StandardStreams::IsStandard(Output())) {
        written = CopyOut(file, [](const char* chunk, int size) {
            return StandardStreams::Write(chunk, static_cast<size_t>(size));
        });
        written &= std::fflush(stdout) == 0;
    } else {
        yq::KRepFile out;
        errno = 0;
        if (out.Open(Output().c_str(), "wb") != 1) {
            std::fprintf(stderr, "yqr: cannot create %s: %s\n", Output().c_str(),
                         std::strerror(errno));
            return kExitIo;
        }
        written = CopyOut(
            file, [&](const char* chunk, int size) { return out.Write(chunk, size, 1) == 1; });
        written &= out.Flush() == 1;
        written &= out.Close() == 1;
    }
    if (!written) {
        std::fprintf(stderr, "yqr: could not write %s\n", OutputName().c_str());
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
    // Deflated on helper threads; the bytes are those of the module's own packing.
    const int helpers = yq::KRepParallelDeflate::Helpers();
    if (StandardStreams::IsStandard(Output())) {
        // The module packs into a file: a scratch one here, then copied out.
        ScratchFile packed(".yqr");
        if (packed.Stream() == nullptr || !packed.CloseStream()) {
            std::fprintf(stderr, "yqr: cannot create a scratch file in the temporary folder\n");
            return kExitIo;
        }
        if (input.File().PackOnHelpers(packed.Path().c_str(), helpers) == 0 ||
            !StandardStreams::CopyFileToOutput(packed.Path())) {
            std::fprintf(stderr, "yqr: could not write %s\n", OutputName().c_str());
            return kExitIo;
        }
        return kExitOk;
    }
    if (input.File().PackOnHelpers(Output().c_str(), helpers) == 0) {
        std::fprintf(stderr, "yqr: could not write %s\n", Output().c_str());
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
