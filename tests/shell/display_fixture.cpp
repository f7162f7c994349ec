/*
 * Gives the whole test program an X server and a session bus of its own. Linking this in is
 * enough: a namespace-scope initialiser registers the environment before main, and its SetUp
 * starts each server, waits for the one line it prints about itself and publishes that line in the
 * variable X or D-Bus clients read. Code that connects must therefore run after SetUp. spin_until
 * stands apart from the servers and drives the default main context while a test waits.
 */
#include "display_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace tavrel::test {
namespace {

// Starts `argv`, whose {fd} argument names the pipe it writes one line to when ready, and
// returns the child and that line (empty after 10 s or when it fails).
std::pair<pid_t, std::string> start(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    for (auto& a : argv) {
        // With fds[1] equal to 6, "--print-address={fd}" becomes "--print-address=6". The
        // descriptor survives exec because pipe() does not mark it close-on-exec.
        if (auto at = a.find("{fd}"); at != std::string::npos) {
            a.replace(at, 4, std::to_string(fds[1]));
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held this end too, read would never see end of file, and a child that died
    // early would cost the full 10 s.
    close(fds[1]);
    std::string line;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
        // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
        // child stays silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, n);
    }
    close(fds[0]);
    if (auto end = line.find('\n'); end != std::string::npos) return {pid, line.substr(0, end)};
    return {pid, ""};
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 100 rounds of 20 ms give the process about 2 s to exit on SIGTERM.
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A test that cannot have its display must fail, not be skipped.
void need(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

class DisplayFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        auto [x, display] = start({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp", "-wr"});
        x_ = x;
        need(!display.empty(), "Xvfb did not start");
        // Xvfb reports the bare number, so "99" becomes ":99". Set before the bus starts, so the
        // daemon inherits it.
        setenv("DISPLAY", (":" + display).c_str(), 1);
        auto [bus, address] =
            start({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
        bus_ = bus;
        need(!address.empty(), "the session bus did not start");
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // GDK could otherwise choose the developer's Wayland session over the private X server.
        unsetenv("WAYLAND_DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
        // The final 0 keeps a value the caller has already set.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
    void TearDown() override {
        stop(bus_);
        stop(x_);
    }

  private:
    pid_t x_ = -1;
    pid_t bus_ = -1;
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayFixture);

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Wakes the blocking iteration now and then, so the deadline is seen.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // done() is tested before the first iteration, so a condition that already holds dispatches
    // nothing.
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Asked once more, so a condition met by the last iteration still counts. done must therefore
    // bear repeated calls.
    return done();
}

}  // namespace tavrel::test
