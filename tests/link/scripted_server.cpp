/*
 * Runs a Python server as a child process, hands it the script as a JSON argument and reads its
 * reports from a pipe on its standard output. The constructor returns only once the first report
 * has given the port. After that next() cuts the byte stream into lines, keeping what is left over
 * in `pending_`, and next_with() filters on top of it.
 */
#include "link/scripted_server.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

// POSIX leaves it to the program to declare this; the child gets our environment through it.
extern char** environ;

namespace tavrel::test {

ScriptedServer::ScriptedServer(const boost::json::value& script) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy onto standard output must come before the closes, which leave the child no other
    // descriptor for the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const std::string text = boost::json::serialize(script);
    // Debian's interpreter: the one on PATH may lack Debian's websockets module.
    const char* argv[] = {"/usr/bin/python3", "-u", TAVREL_LINK_SERVER, text.c_str(), nullptr};
    const int spawned =
        posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our own write end open, read() would not report end of file after the child exits, and
    // next() would sit out its whole timeout.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (spawned != 0) throw std::runtime_error("cannot start the websockets server");
    auto ready = next(std::chrono::seconds(10));
    if (!ready || !ready->contains("port")) throw std::runtime_error("the server did not start");
    port_ = static_cast<int>(ready->at("port").as_int64());
}

ScriptedServer::~ScriptedServer() {
    kill();
    close(out_);
}

void ScriptedServer::kill() {
    // Lets a test kill the server early and the destructor call this again. It also keeps -1 away
    // from ::kill, where it means all processes we may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ScriptedServer::address(std::string_view path, bool secure) const {
    return (secure ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
}

std::optional<boost::json::object> ScriptedServer::next(std::chrono::milliseconds timeout) {
    // One deadline covers all the reads, so output that trickles in without a newline cannot
    // extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked for before the clock is checked: a line already buffered is returned even when no
        // time is left.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            auto line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return boost::json::parse(line).as_object();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // Zero is end of file: the child is gone and no report can follow.
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<boost::json::object> ScriptedServer::next_with(std::string_view key,
                                                             std::chrono::milliseconds timeout) {
    // The skipped reports share this one deadline. They are consumed, so a later call cannot find
    // them again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto report = next(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        if (report->contains(key)) return report;
    }
    return std::nullopt;
}

}  // namespace tavrel::test
