/*
 * Declares the options shared by the selecting verbs, binding each to a member that parsing fills
 * in later.
 */
#include "SelectingVerb.h"

#include <CLI/CLI.hpp>

namespace yqr {

void SelectingVerb::DeclareSelection(CLI::App& command, const char* jsonlHelp,
                                     const char* typeHelp) {
    DeclareFile(command, &file_);
    command.add_flag("--jsonl", jsonl_, jsonlHelp);
    range_.Declare(command);
    command.add_option("--type", types_, typeHelp);
}

}  // namespace yqr
