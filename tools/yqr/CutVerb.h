// yqr cut: a range of frame groups of a replay as a replay of its own (ReplayCutter).
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeCutVerb();

}  // namespace yqr
