#pragma once

#include "shell/config.hpp"

namespace tavrel {

// The program: sets up the process and runs until the user quits. Returns the exit status.
// Updates come from `releases`: the program's own, or a test's.
int run(int argc, char** argv, config::ReleaseSource releases = config::releases);

}  // namespace tavrel
