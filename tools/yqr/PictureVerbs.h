// The verbs that draw a replay: view (an HTML page), render (SVG).
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeViewVerb();
std::unique_ptr<Verb> MakeRenderVerb();

}  // namespace yqr
