/*
 * Runs programs for tests: a shell command whose output is collected, or a background child held
 * by a handle. The pid and the reaped flag say whether a process is left to wait for. Waiting and
 * destruction both check them first.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace tavrel::test {

std::string output_of(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    return pclose(pipe) == 0 ? output : std::string();
}

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
    // Built before the fork, as allocating is not async-signal-safe; the pointers reach into
    // `argv`, and execvp needs the null at the end.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string input = options.input_file.empty() ? "/dev/null" : options.input_file;
    const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec: the test process has threads.
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Clears close-on-exec, so that the descriptor survives the exec.
        if (options.keep_fd >= 0) fcntl(options.keep_fd, F_SETFD, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) {
    // The moved-from handle must not end the child: -1 makes its destructor return at once.
    other.pid_ = -1;
}

bool Process::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0 || reaped_) return true;
    return wait_until(
        [&] {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs.
            reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
            return reaped_;
        },
        timeout);
}

Process::~Process() {
    // A reaped pid may belong to another process by now and must not be signalled.
    if (pid_ < 0 || reaped_) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(3))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace tavrel::test
