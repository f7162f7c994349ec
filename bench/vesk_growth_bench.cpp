// Where the vesk page's web process grows over the first turns, in one run on the private
// display with xcompmgr: its private dirty memory (what it has written: the JS heap, malloc, the
// canvas's GPU buffers) after synthetic turns as the program sends them (states, lines, 2.5 s of
// "vesk:mic" at 50 blocks a second, a 2 s reply in 0.2 s "vesk:audio" chunks), with the canvas
// drawn as the engine chooses (accelerated) beside the canvas's acceleration off; then the cost
// of the events alone (sent to no listener) as the shell delivers them beside each event a script
// of its own, the delivery before. Figures only; run by `make bench`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "webshell/bridge.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// The web processes this process started that still run.
std::set<pid_t> web_processes() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos || !stat.contains("(WebKitWebProces)")) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && state != "Z" && parent == getpid()) found.insert(pid);
    }
    return found;
}

// MiB of the process's pages that it has written and shares with no one.
double private_dirty(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        double kb = 0;
        if (std::sscanf(line.c_str(), "Private_Dirty: %lf kB", &kb) == 1) return kb / 1024;
    }
    return 0;
}

void pause(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

// A shell with the program's commands and its vesk window, the page loaded; the vesk's web
// process is the one that was not there before.
struct Vesk {
    explicit Vesk(bool canvas_acceleration) {
        app::add_app_commands(*shell, events, app,
                              [](std::string_view) -> Result<void> { return {}; });
        const auto before = web_processes();
        window = *windows::open_vesk_window(*shell, "Tavrel");
        EXPECT_TRUE(windows::place_window(*shell));
        // After placing, which applies the program's settings, so that the row's own wins.
        webkit_settings_set_enable_2d_canvas_acceleration(
            webkit_web_view_get_settings(window->web_view()), canvas_acceleration);
        EXPECT_TRUE(wait_for_page(*window, app::own_pages().origin()));
        pause(3s);
        for (pid_t p : web_processes()) {
            if (!before.contains(p)) pid = p;
        }
    }

    std::unique_ptr<webshell::Shell> shell = program_shell();
    boost::asio::io_context io;
    app::AppState app{runtime::MsgSender(runtime::make_runtime_channel(io.get_executor()))};
    app::PageEvents events{*shell};
    webshell::Window* window = nullptr;
    pid_t pid = -1;
};

void turn(webshell::Shell& shell, int gen, int& block) {
    shell.emit("vesk:state", R"({"state":"listening"})");
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    spin_until(
        [&] {
            const auto due = (std::chrono::steady_clock::now() - start) / 20ms;
            while (sent <= due && sent < 125) {
                shell.emit("vesk:mic", R"({"data":")" + mic_block(block++) + "\"}");
                ++sent;
            }
            return sent >= 125;
        },
        5s);
    shell.emit("vesk:state", R"({"state":"thinking"})");
    shell.emit("vesk:line", R"({"text":"what time is it"})");
    pause(300ms);
    shell.emit("vesk:state", R"({"state":"speaking"})");
    shell.emit("vesk:line", R"({"text":"It is 10:42."})");
    const std::string g = std::to_string(gen);
    for (int c = 0; c < 10; ++c) {
        shell.emit("vesk:audio", R"({"gen":)" + g + R"(,"data":")" + reply_chunk(200) + "\"}");
    }
    shell.emit("vesk:audio-end", R"({"gen":)" + g + "}");
    pause(2500ms);
    shell.emit("vesk:state", R"({"state":"idle"})");
    shell.emit("vesk:line", R"({"text":""})");
    pause(2s);
}

void turns(const char* name, bool canvas_acceleration) {
    Vesk vesk(canvas_acceleration);
    std::vector<double> figures{private_dirty(vesk.pid)};
    int block = 0;
    for (int t = 1; t <= 8; ++t) {
        turn(*vesk.shell, t, block);
        if (t == 1 || t == 3 || t == 8) figures.push_back(private_dirty(vesk.pid));
    }
    std::printf("%-42s %7.1f %7.1f %7.1f %7.1f %+8.1f\n", name, figures[0], figures[1], figures[2],
                figures[3], figures[3] - figures[0]);
    std::fflush(stdout);
}

// 3000 microphone blocks and 200 reply chunks, each different as real sound is, for an event
// that no page listens to.
void events(const char* name, bool each_a_script) {
    Vesk vesk(true);
    const double before = private_dirty(vesk.pid);
    int pending = 0;
    const auto done = [](GObject* view, GAsyncResult* result, gpointer count) {
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        --*static_cast<int*>(count);
    };
    for (int i = 0; i < 3200; ++i) {
        const std::string payload = i % 16 == 15 ? R"({"gen":1,"data":")" + reply_chunk(200) + "\"}"
                                                 : R"({"data":")" + mic_block(i) + "\"}";
        if (each_a_script) {
            const std::string message = webshell::bridge::event_message("quiet", payload);
            const std::string script =
                "globalThis.tavrelRelay?.event(" +
                boost::json::serialize(boost::json::string_view(message.data(), message.size())) +
                ");";
            ++pending;
            webkit_web_view_evaluate_javascript(
                vesk.window->web_view(), script.data(), static_cast<gssize>(script.size()),
                webshell::bridge::world, nullptr, nullptr, done, &pending);
        } else {
            vesk.shell->emit("quiet", payload);
        }
        if (i % 10 == 9) pause(20ms);  // a little faster than the microphone
    }
    spin_until([&] { return pending == 0; }, 60s);
    // The shell's own deliveries are in flight until a script sent after them has run.
    EXPECT_TRUE(run_js(*vesk.window, "return 1;"));
    pause(3s);
    const double after = private_dirty(vesk.pid);
    std::printf("%-58s %7.1f %7.1f %+8.1f\n", name, before, after, after - before);
    std::fflush(stdout);
}

TEST(VeskGrowthBench, PrintsTheFigures) {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Child compositor({"xcompmgr"});
    ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    windows::choose_renderer();
    std::printf(
        "\nvesk page's web process, private dirty MiB, 1280x800 covering window, xcompmgr\n");
    std::printf("%-42s %7s %7s %7s %7s %8s\n", "synthetic turns", "loaded", "turn 1", "turn 3",
                "turn 8", "growth");
    turns("canvas accelerated (the engine's choice)", true);
    turns("canvas acceleration off", false);
    std::printf("\n%-58s %7s %7s %8s\n", "3000 mic blocks + 200 reply chunks to no listener",
                "before", "after", "growth");
    events("as the shell delivers them (one function, an argument)", false);
    events("each event a script of its own (the delivery before)", true);
}

}  // namespace
}  // namespace tavrel::test
