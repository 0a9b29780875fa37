// yqr: looks inside, checks, compares and shows replay files without the game.
//
// Every verb reads the file through the module's own file and model code (KYQRFile and its
// section readers, the module's tables, its dispatch and its player), so what yqr reports is
// what the module makes of the file. Every file is treated as hostile: a damaged or foreign file
// gets a one-line reason naming the offset, never a crash.
//
// main only lists the verbs; each verb declares its own arguments and checks (Verb.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "InspectVerbs.h"
#include "PackVerbs.h"
#include "PictureVerbs.h"
#include "PlaybackVerbs.h"
#include "RecoverVerb.h"
#include "Verb.h"

#ifndef YQR_VERSION
#define YQR_VERSION "0"
#endif

namespace {

using yqr::Verb;

// The verbs in the order the help lists them.
constexpr std::unique_ptr<Verb> (*kVerbs[])() = {
    yqr::MakeInfoVerb,   yqr::MakeVerifyVerb, yqr::MakeDumpVerb,    yqr::MakeCallsVerb,
    yqr::MakeDiffVerb,   yqr::MakeStatsVerb,  yqr::MakeViewVerb,    yqr::MakeRenderVerb,
    yqr::MakeUnpackVerb, yqr::MakePackVerb,   yqr::MakeRecoverVerb,
};

struct DeclaredVerb {
    std::unique_ptr<Verb> verb;
    CLI::App* command;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace yqr;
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
        try {
            const int status = declared.verb->Run(context);
            std::fflush(stdout);
            return status;
        } catch (const std::exception& e) {
            // Only an exhausted heap or a failed output stream gets here.
            std::fprintf(stderr, "yqr: %s\n", e.what());
            return kExitIo;
        }
    }
    return kExitUsage;
}
