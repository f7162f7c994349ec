// The vesk page's own cost per frame, timed inside the page over 10 s of listening with
// "vesk:mic" at 50 blocks a second, and the CPU of this process with the engine's while the
// vesk then breathes for 20 s: as the program draws, and with the canvas's acceleration off.
// Figures only; run by `make bench` on the private display with a compositor.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/access.hpp"
#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "webshell/own_pages.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// CPU seconds used so far by a process and everything it started.
double tree_cpu(pid_t root) {
    std::map<pid_t, std::pair<pid_t, double>> procs;  // pid → parent, seconds
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        if (f.size() < 13) continue;
        // After the name: state, ppid, …; utime and stime are the 12th and 13th.
        procs[pid] = {std::stoi(f[1]), (std::stod(f[11]) + std::stod(f[12])) / tick};
    }
    closedir(dir);
    double total = 0;
    for (const auto& [pid, entry] : procs) {
        for (pid_t p = pid; p > 1;) {
            if (p == root) {
                total += entry.second;
                break;
            }
            auto up = procs.find(p);
            if (up == procs.end()) break;
            p = up->second.first;
        }
    }
    return total;
}

// Times every frame callback (the page's only 16 ms timer) from now on.
constexpr const char* time_frames = R"(
    window.frameMs = [];
    const plain = window.setTimeout;
    window.setTimeout = (callback, delay, ...rest) => plain((...args) => {
      if (delay !== 16) return callback(...args);
      const start = performance.now();
      try { return callback(...args); } finally { frameMs.push(performance.now() - start); }
    }, delay, ...rest);)";

struct Option {
    const char* name;
    bool canvas_acceleration;
};

void measure(const Option& option) {
    auto made =
        program_shell(app::command_access({app::own_pages().origin(), app::remote_page_origins()}));
    ASSERT_TRUE(made);
    auto& shell = *made;
    boost::asio::io_context io;
    const app::AppState app{runtime::MsgSender(runtime::make_runtime_channel(io.get_executor()))};
    app::PageEvents events(shell);
    app::add_app_commands(shell, events, app, [](std::string_view) -> Result<void> { return {}; });
    auto* vesk = *windows::open_vesk_window(shell, "Tavrel");
    webkit_settings_set_enable_2d_canvas_acceleration(
        webkit_web_view_get_settings(vesk->web_view()), option.canvas_acceleration);
    ASSERT_TRUE(windows::place_window(shell));
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));
    spin_until([] { return false; }, 1s);

    ASSERT_TRUE(run_js(*vesk, time_frames));
    shell.emit("vesk:state", R"({"state":"listening"})");
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    spin_until(
        [&] {
            const auto due = (std::chrono::steady_clock::now() - start) / 20ms;
            while (sent <= due) shell.emit("vesk:mic", R"({"data":")" + mic_block(sent++) + "\"}");
            return sent >= 500;
        },
        12s);
    auto stats = run_js(*vesk, R"(
        const ms = frameMs.slice().sort((a, b) => a - b);
        const mean = ms.reduce((a, b) => a + b, 0) / ms.length;
        return [ms.length, mean, ms[Math.floor(ms.length * 0.99)]];)");

    shell.emit("vesk:state", R"({"state":"idle"})");
    spin_until([] { return false; }, 3s);  // the bars fall back, the colours settle
    const double before = tree_cpu(getpid());
    const auto idle_start = std::chrono::steady_clock::now();
    spin_until([] { return false; }, 20s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();
    const double idle = 100 * (tree_cpu(getpid()) - before) / seconds;

    std::string s = stats.value_or("[0,0,0]");
    int frames = 0;
    double mean = 0, p99 = 0;
    std::sscanf(s.c_str(), "[%d,%lf,%lf]", &frames, &mean, &p99);
    std::printf("%-34s %7d %9.3f %9.3f %9.1f\n", option.name, frames, mean, p99, idle);
    std::fflush(stdout);
}

TEST(VeskFrameBench, PrintsTheFigures) {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Child compositor({"xcompmgr"});
    ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    windows::choose_renderer();
    std::printf("\nvesk page, 1280x800 covering window, xcompmgr, renderer DMA-BUF=%s\n",
                getenv("WEBKIT_DISABLE_DMABUF_RENDERER")[0] == '0' ? "on" : "off");
    std::printf("%-34s %7s %9s %9s %9s\n", "option", "frames", "mean ms", "p99 ms", "idle CPU%");
    for (const Option& option : {Option{"as the program (canvas accelerated)", true},
                                 Option{"canvas acceleration off", false}}) {
        measure(option);
    }
}

}  // namespace
}  // namespace tavrel::test
