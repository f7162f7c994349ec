#include "support/display_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

namespace tavrel::test {

Child::Child(std::vector<std::string> argv) {
    int fds[2];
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
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fds[0], POLLIN, 0};
    std::string line;
    while (announces && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, n);
    }
    close(fds[0]);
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

namespace {

// A test that cannot have its display must fail, not be skipped.
void need(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

class DisplayFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        // Without -noreset the server resets when its last client leaves, and a client that
        // connects meanwhile has its connection reset.
        x_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp", "-wr", "-noreset"});
        need(!x_->ready().empty(), "Xvfb did not start");
        setenv("DISPLAY", (":" + x_->ready()).c_str(), 1);
        bus_ = std::make_unique<Child>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
        need(!bus_->ready().empty(), "the session bus did not start");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->ready().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
    void TearDown() override {
        bus_.reset();
        x_.reset();
    }

  private:
    std::unique_ptr<Child> x_, bus_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayFixture);

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Wakes the blocking iteration now and then, so the deadline is seen.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

std::array<int, 3> screen_pixel(int x, int y) {
    g_autoptr(GdkPixbuf) pixel =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pixel) return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    return {p[0], p[1], p[2]};
}

bool xdotool(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                        nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

}  // namespace tavrel::test
