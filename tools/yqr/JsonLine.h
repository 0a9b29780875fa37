// One JSON object as one line of standard output (the --jsonl forms of the verbs that print a
// few lines, built as nlohmann objects). The text is JsonWriter's: its header holds the
// escaping rules.
#pragma once

#include <nlohmann/json.hpp>

namespace yqr {

void PrintJsonLine(const nlohmann::ordered_json& value);

}  // namespace yqr
