/*
 * Lets the command line settle the call first; the application runs only when that gives no exit
 * code.
 */
#include "app/command_line.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
    if (auto done = tavrel::app::command_line(argc, argv)) return *done;
    return tavrel::app::run(argc, argv);
}
