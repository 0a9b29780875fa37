// The verb that rebuilds a recording cut short from its temporary file and journal.
#pragma once

#include <memory>

#include "Verb.h"

namespace yqr {

std::unique_ptr<Verb> MakeRecoverVerb();

}  // namespace yqr
