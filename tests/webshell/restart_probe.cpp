// Run by the restart test: the first run restarts itself, the second prints its arguments and
// exits with status 7.
#include <cstdio>
#include <cstdlib>

#include "webshell/shell.hpp"

int main(int argc, char** argv) {
    auto shell = tavrel::webshell::Shell::create({.arguments = {argv, argv + argc}});
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().chain().c_str());
        return 2;
    }
    if (!std::getenv("TAVREL_PROBE_SECOND_RUN")) {
        std::printf("run 1\n");
        std::fflush(stdout);
        setenv("TAVREL_PROBE_SECOND_RUN", "1", 1);
        (*shell)->restart();
    } else {
        std::printf("run 2:");
        for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
        std::printf("\n");
        std::fflush(stdout);
        (*shell)->exit(7);
    }
    return (*shell)->run();
}
