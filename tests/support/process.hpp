#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavrel::test {

// A child process of a test. It inherits the environment (DISPLAY included); its output goes to
// `output_file` (standard output and error both), or to /dev/null. Ended with SIGTERM (then
// SIGKILL) and reaped when the handle goes.
struct ProcessOptions {
    std::string input_file;  // its standard input; /dev/null when empty
    int keep_fd = -1;        // a descriptor it inherits under the same number
    std::string output_file;
};

class Process {
  public:
    // Throws std::runtime_error when the program cannot be started.
    explicit Process(std::vector<std::string> argv, ProcessOptions options = {});
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;

    pid_t pid() const { return pid_; }
    // Waits at most `timeout` for the process to end by itself; true if it did.
    bool wait_exit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// What a shell command prints on its standard output, or empty when it fails.
std::string output_of(const std::string& command);

// Polls `ready` every few milliseconds until it holds or `timeout` passes.
template <class Predicate>
bool wait_until(Predicate ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

}  // namespace tavrel::test
