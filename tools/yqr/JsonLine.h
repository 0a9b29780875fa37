// One JSON object as one line of standard output (the --jsonl forms of the verbs).
#pragma once

#include <nlohmann/json.hpp>

namespace yqr {

// Text that is not UTF-8 is written with U+FFFD in place of the bad bytes; DEL, the C1 controls,
// U+2028, U+2029, U+FFFE and U+FFFF as \uXXXX escapes, so the line holds only characters that
// are safe on a terminal and end no line anywhere.
void PrintJsonLine(const nlohmann::ordered_json& value);

}  // namespace yqr
