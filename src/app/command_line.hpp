#pragma once

#include <optional>

// What the program does with its arguments before it starts: it takes no others than these.
namespace tavrel::app {

// Answers --version and --help on standard output, hands an action (--talk, --quit, …) to the
// running program, and refuses anything else on standard error, with the exit status to end
// with (1 when the running program cannot be reached, 2 for a wrong argument); none: start the
// program.
std::optional<int> command_line(int argc, char** argv);

}  // namespace tavrel::app
