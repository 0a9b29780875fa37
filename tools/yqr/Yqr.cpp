// yqr: looks inside, checks, compares and shows replay files without the game.
//
// Every verb reads the file through the module's own file and model code (KYQRFile and its
// section readers, the module's tables, its dispatch and its player), so what yqr reports is
// what the module makes of the file. Every file is treated as hostile: a damaged or foreign file
// gets a one-line reason naming the offset, never a crash.
//
// main only lists the verbs; each verb declares its own arguments and checks (Verb.h).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CutVerb.h"
#include "ExitStatus.h"
#include "InspectVerbs.h"
#include "PackVerbs.h"
#include "PictureVerbs.h"
#include "PlaybackVerbs.h"
#include "RecoverVerb.h"
#include "ReplayModel.h"
#include "ReplayText.h"
#include "Verb.h"

#ifndef YQR_VERSION
#define YQR_VERSION "0"
#endif

namespace {

using yqr::Verb;

// The verbs in the order the help lists them.
constexpr std::unique_ptr<Verb> (*kVerbs[])() = {
    yqr::MakeInfoVerb,   yqr::MakeVerifyVerb, yqr::MakeDumpVerb, yqr::MakeCallsVerb,
    yqr::MakeDiffVerb,   yqr::MakeStatsVerb,  yqr::MakeCutVerb,  yqr::MakeViewVerb,
    yqr::MakeRenderVerb, yqr::MakeUnpackVerb, yqr::MakePackVerb, yqr::MakeRecoverVerb,
};

struct DeclaredVerb {
    std::unique_ptr<Verb> verb;
    CLI::App* command;
};

// The first argument that is no option names the verb (yqr's own options are flags).
const char* VerbArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return nullptr;
}

// An exception that leaves a thread of the module (its loader or writer) or escapes anywhere
// else ends yqr with the one-line message and the exit status of a failed file, not an abort.
[[noreturn]] void OnTerminate() {
    const char* what = "an unexpected failure";
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            what = "out of memory";
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "yqr: %s\n", what);
    std::fflush(stderr);
    std::_Exit(yqr::kExitIo);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace yqr;
    std::set_terminate(OnTerminate);
    CLI::App app{
        "yqr: look inside, check, compare and watch replay files without the game.\n"
        "FILE may be packed (as the game writes it) or unpacked.",
        "yqr"};
    app.footer(kExitStatusHelp);
    // A path such as "/tmp/replay.yqr" is a file, never a Windows-style "/option"; subcommands
    // take this setting from the app when they are made.
    app.allow_windows_style_options(false);
    app.set_version_flag(
        "--version", std::string("yqr ") + YQR_VERSION + " (replay files of version 14 and older)");
    app.require_subcommand(1, 1);
    bool noProgress = false;
    app.add_flag("--no-progress", noProgress,
                 "never draw a progress bar (it is drawn only when stderr is a terminal)");

    std::vector<DeclaredVerb> verbs;
    for (auto make : kVerbs) {
        std::unique_ptr<Verb> verb = make();
        CLI::App* command = app.add_subcommand(verb->Name(), verb->Help());
        verb->Declare(*command);
        command->footer(kExitStatusHelp);
        verbs.push_back({std::move(verb), command});
    }

    if (const char* name = VerbArgument(argc, argv)) {
        bool known = false;
        std::string names;
        for (const DeclaredVerb& declared : verbs) {
            known |= std::strcmp(name, declared.verb->Name()) == 0;
            names += std::string(names.empty() ? "" : ", ") + declared.verb->Name();
        }
        if (!known) {
            std::fprintf(stderr,
                         "yqr: unknown verb \"%s\"; the verbs are: %s\n"
                         "Run 'yqr --help' for what each does.\n",
                         ReplayText::Printable(name, std::strlen(name)).c_str(), names.c_str());
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "yqr: %s\nRun 'yqr --help' or 'yqr VERB --help' for the usage.\n",
                     e.what());
        return kExitUsage;
    }
    RunContext context;
    context.progress = !noProgress;
    for (DeclaredVerb& declared : verbs) {
        if (!*declared.command) continue;
        if (const std::string missing = declared.verb->Incomplete(); !missing.empty()) {
            std::fprintf(stderr, "yqr: %s\n", missing.c_str());
            return kExitUsage;
        }
        int status;
        try {
            status = declared.verb->Run(context);
        } catch (const OverBudgetError& refused) {
            // What the file would make yqr hold passes its memory budget: the file is refused
            // as one that cannot be looked at, not as a failure of yqr.
            std::fprintf(stderr, "yqr: %s; refused\n", refused.what());
            return kExitFaulty;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "yqr: out of memory\n");
            return kExitIo;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "yqr: %s\n", e.what());
            return kExitIo;
        }
        // A full disk or a closed pipe behind standard output fails the run, whatever the
        // verb found.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "yqr: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return kExitIo;
        }
        return status;
    }
    return kExitUsage;
}
