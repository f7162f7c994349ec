#pragma once

#include "app/config.hpp"

namespace tavrel::app {

// The program: sets up the process and runs until the user quits. Returns the exit status.
// Updates come from `releases`: the program's own, or a test's.
int run(int argc, char** argv, config::ReleaseSource releases = config::releases());

}  // namespace tavrel::app
