// One JSON object as one line of standard output (the --jsonl forms of the verbs).
#pragma once

#include <nlohmann/json.hpp>

namespace yqr {

// Text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
void PrintJsonLine(const nlohmann::ordered_json& value);

}  // namespace yqr
