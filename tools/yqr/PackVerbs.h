// The verbs that change a replay's form: unpack, pack.
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeUnpackVerb();
std::unique_ptr<Verb> MakePackVerb();

}  // namespace yqr
