#include "JsonLine.h"

#include <cstdio>
#include <string>

namespace yqr {

void PrintJsonLine(const nlohmann::ordered_json& value) {
    const std::string line =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace yqr
