#pragma once

namespace tavrel {

// The program: sets up the process and runs until the user quits. Returns the exit status.
int run(int argc, char** argv);

}  // namespace tavrel
