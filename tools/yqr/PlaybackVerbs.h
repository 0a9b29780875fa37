// The verbs that play replay files through the module: calls, diff.
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeCallsVerb();
std::unique_ptr<Verb> MakeDiffVerb();

}  // namespace yqr
