// yqr recover: rebuilds a recording cut short (the game crashed or was killed) from the
// temporary file the module left in its temporary folder and the journal beside it.
#pragma once

namespace yq::yqr {

// `args` are the words after "recover". Exit status as yqr's.
int RunRecover(int count, char** args);

}  // namespace yq::yqr
