// The verbs that look inside one replay file: info, verify, dump, stats.
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeInfoVerb();
std::unique_ptr<Verb> MakeVerifyVerb();
std::unique_ptr<Verb> MakeDumpVerb();
std::unique_ptr<Verb> MakeStatsVerb();

}  // namespace yqr
