// yqr: looks inside, checks, compares and shows replay files without the game.
//
// Every verb reads the file through the module's own file and model code (KYQRFile and its
// section readers, the module's tables, its dispatch and its player), so what yqr reports is
// what the module makes of the file. Every file is treated as hostile: a damaged or foreign file
// gets a one-line reason naming the offset, never a crash.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "Verbs.h"

#ifndef YQR_VERSION
#define YQR_VERSION "0"
#endif

namespace {

constexpr const char kExitCodes[] =
    "Exit status: 0 done (verify: the file is sound; diff: the replays play the same),\n"
    "1 the file is no sound replay (damaged, cut short or foreign; diff: the replays part),\n"
    "2 wrong usage, 3 a file could not be opened, read or written.";

struct Verb {
    CLI::App* command;
    int (*run)(const yqr::Options&);
};

}  // namespace

int main(int argc, char** argv) {
    using namespace yqr;
    Options options;
    CLI::App app{
        "yqr: look inside, check, compare and watch replay files without the game.\n"
        "FILE may be packed (as the game writes it) or unpacked.",
        "yqr"};
    app.footer(kExitCodes);
    // A path such as "/tmp/replay.yqr" is a file, never a Windows-style "/option"; subcommands
    // take this setting from the app when they are made.
    app.allow_windows_style_options(false);
    app.set_version_flag(
        "--version", std::string("yqr ") + YQR_VERSION + " (replay files of version 14 and older)");
    app.require_subcommand(1, 1);
    bool noProgress = false;
    app.add_flag("--no-progress", noProgress,
                 "never draw a progress bar (it is drawn only when stderr is a terminal)");

    auto addFile = [&](CLI::App* command) {
        command->add_option("FILE", options.file, "replay file")->required();
    };
    auto addOutput = [&](CLI::App* command, const char* what) {
        command->add_option("-o,--output", options.output, what)->required();
    };
    std::vector<Verb> verbs;
    // A verb's subcommand, listed for its run; with `takesFile` its first argument is FILE.
    auto addVerb = [&](const char* name, const char* help, int (*run)(const Options&),
                       bool takesFile = true) {
        CLI::App* command = app.add_subcommand(name, help);
        if (takesFile) addFile(command);
        verbs.push_back({command, run});
        return command;
    };

    addVerb("info", "the header, duration, sizes and what every section holds", RunInfo);

    addVerb("verify",
            "check every rule the module keeps when it writes a file; each fault with its "
            "offset; exit 0 only for a sound file",
            RunVerify);

    CLI::App* dump = addVerb(
        "dump", "every frame group of every bank, its commands decoded field by field", RunDump);
    dump->add_flag("--jsonl", options.jsonl, "one JSON object per command (schema in the README)");

    CLI::App* calls = addVerb(
        "calls", "the host calls a playback makes, lead-in included, played by the module itself",
        RunCalls);
    calls->add_flag("--jsonl", options.jsonl, "one JSON object per host call");

    CLI::App* diff =
        addVerb("diff", "where the host calls of two replays part; exit 0 when they play the same",
                RunDiff, false);
    diff->add_option("A", options.file, "first replay file")->required();
    diff->add_option("B", options.other, "second replay file")->required();

    CLI::App* stats = addVerb(
        "stats", "commands and bytes per type, repeats, strings, points, largest blocks per bank",
        RunStats);
    stats->add_flag("--jsonl", options.jsonl, "one JSON object per bank and one for the file");

    CLI::App* view = addVerb(
        "view", "write one self-contained HTML page that plays the replay on a canvas", RunView);
    addOutput(view, "the page to write (replay.html)");
    view->add_option("--tick-rate", options.tickRate,
                     "the game's ticks per second, for the times the page shows (default 30)")
        ->check(CLI::Range(0.001, 100000.0));

    CLI::App* render = addVerb(
        "render", "draw one frame group, or a contact sheet of evenly spaced groups, as SVG",
        RunRender);
    addOutput(render, "the SVG file to write");
    auto* group = render->add_option("--group", options.group,
                                     "the frame group to draw (its number, as dump shows it)");
    auto* sheet =
        render->add_flag("--sheet", options.sheet, "a contact sheet instead of one frame");
    group->excludes(sheet);
    render->add_option("--frames", options.sheetCount, "frames on the sheet")
        ->check(CLI::Range(1, 400))
        ->needs(sheet);
    render->add_option("--columns", options.sheetColumns, "columns of the sheet")
        ->check(CLI::Range(1, 40))
        ->needs(sheet);

    CLI::App* unpack = addVerb("unpack", "inflate a packed replay file", RunUnpack);
    unpack->add_option("-o,--output,OUT", options.output, "the unpacked file to write")->required();

    CLI::App* pack = addVerb("pack", "deflate an unpacked replay file as the module does", RunPack);
    pack->add_option("-o,--output,OUT", options.output, "the packed file to write")->required();

    CLI::App* recover = addVerb(
        "recover",
        "rebuild a recording cut short (the game crashed or was killed) from its temporary file "
        "and the journal beside it; --scan lists the recoverable ones in a folder",
        RunRecover, false);
    auto* temp = recover->add_option("TEMPFILE", options.file,
                                     "the recording's temporary file (UserData/Temp/*.yqr)");
    recover->add_option("-o,--output", options.output,
                        "the replay file to write (default: TEMPFILE-recovered.yqr beside it)");
    auto* scan = recover->add_option("--scan", options.scan,
                                     "list the recoverable recordings in this folder");
    temp->excludes(scan);

    for (const Verb& verb : verbs)
        verb.command->footer(kExitCodes);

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
    options.progress = !noProgress;
    if (*recover && options.file.empty() == options.scan.empty()) {
        std::fprintf(stderr, "yqr: recover needs TEMPFILE or --scan FOLDER\n");
        return kExitUsage;
    }
    if (*render && options.group < 0 && !options.sheet) {
        std::fprintf(stderr, "yqr: render needs --group N or --sheet\n");
        return kExitUsage;
    }
    try {
        for (const Verb& verb : verbs)
            if (*verb.command) {
                const int status = verb.run(options);
                std::fflush(stdout);
                return status;
            }
    } catch (const std::exception& e) {
        // Only an exhausted heap or a failed output stream gets here.
        std::fprintf(stderr, "yqr: %s\n", e.what());
        return kExitIo;
    }
    return kExitUsage;
}
