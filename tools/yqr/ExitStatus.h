// The exit status of yqr, the same for every verb, and the lines that explain it in the help.
#pragma once

namespace yqr {

constexpr int kExitOk = 0;  // done; the file is sound (verify); the replays play the same (diff)
constexpr int kExitFaulty =
    1;  // the file is no sound replay (damaged, foreign, cut short); diff: they part
constexpr int kExitUsage = 2;  // wrong command line
constexpr int kExitIo = 3;     // a file could not be opened, read or written; no scratch space

constexpr const char kExitStatusHelp[] =
    "Exit status: 0 done (verify: the file is sound; diff: the replays play the same),\n"
    "1 the file is no sound replay (damaged, cut short or foreign; diff: the replays part),\n"
    "2 wrong usage, 3 a file could not be opened, read or written.";

}  // namespace yqr
