// A verb that prints a part of one replay: its FILE, --jsonl, a range of frame groups and --type.
// Dump, stats and calls share these four; each keeps its own help texts.
#pragma once

#include <string>
#include <vector>

#include "GroupRange.h"
#include "Verb.h"

namespace yqr {

class SelectingVerb : public Verb {
  public:
    using Verb::Verb;
    std::string Incomplete() const override { return range_.Incomplete(); }

  protected:
    // Declares the four on the subcommand; the help texts say what a JSON line and a type pick.
    void DeclareSelection(CLI::App& command, const char* jsonlHelp, const char* typeHelp);

    std::string file_;
    bool jsonl_ = false;
    GroupRange range_;
    std::vector<int> types_;  // none: every type
};

}  // namespace yqr
