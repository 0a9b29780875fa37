/*
 * Binds the required positional FILE argument to the caller's string.
 */
#include "Verb.h"

#include <CLI/CLI.hpp>

namespace yqr {

void Verb::DeclareFile(CLI::App& command, std::string* file) {
    command.add_option("FILE", *file, "replay file")->required();
}

}  // namespace yqr
