/*
 * Runs a helper program for as long as a Child object lives. The constructor forks and, if an
 * argument asked for a pipe, blocks until the program has announced itself there; the destructor
 * ends the program and reaps it. A failed start does not throw: callers that passed {fd} can tell
 * by ready() being empty.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tavrel::test {

Child::Child(std::vector<std::string> argv) {
    int fds[2];
    // pid_ stays -1 here, which the destructor takes as nothing to end.
    if (pipe(fds) != 0) return;
    bool announces = false;
    for (auto& a : argv) {
        if (auto at = a.find("{fd}"); at != std::string::npos) {
            a.replace(at, 4, std::to_string(fds[1]));
            announces = true;
        }
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // A test that crashes must not leave its server behind, holding ctest's output pipe.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Ordinary output is discarded, so the announcement has to come through the pipe.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Leaves the child side as the only writer, so its exit shows up as end of file.
    close(fds[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fds[0], POLLIN, 0};
    std::string line;
    // Without a {fd} argument there is nothing to wait for and the loop is skipped.
    while (announces && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, n);
    }
    close(fds[0]);
    // A partial line at the deadline is dropped, not reported as ready.
    if (auto end = line.find('\n'); end != std::string::npos) ready_ = line.substr(0, end);
}

Child::~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace tavrel::test
