// The verbs of yqr, one function each, called by main after the command line is parsed.
// Each returns the process's exit status (kExit...).
#pragma once

#include <string>

namespace yqr {

// Exit status of every verb.
constexpr int kExitOk = 0;  // done; the file is sound (verify); the replays play the same (diff)
constexpr int kExitFaulty =
    1;  // the file is no sound replay (damaged, foreign, cut short); diff: they part
constexpr int kExitUsage = 2;  // wrong command line
constexpr int kExitIo = 3;     // a file could not be opened, read or written; no scratch space

struct Options {
    std::string file;
    std::string other;   // diff: the second file
    std::string output;  // -o
    std::string scan;    // recover --scan: the folder
    bool jsonl = false;
    bool progress = true;
    bool sheet = false;
    int group = -1;       // render: the frame group (by its number)
    int sheetCount = 12;  // render --sheet: frames on the sheet
    int sheetColumns = 4;
    double tickRate = 30;  // view: the game's ticks per second, for the times shown
};

int RunInfo(const Options& options);
int RunVerify(const Options& options);
int RunDump(const Options& options);
int RunStats(const Options& options);
int RunCalls(const Options& options);
int RunDiff(const Options& options);
int RunView(const Options& options);
int RunRender(const Options& options);
int RunUnpack(const Options& options);
int RunPack(const Options& options);
// RecoverVerb.cpp: rebuilds a recording cut short from its temporary file and its journal.
int RunRecover(const Options& options);

}  // namespace yqr
