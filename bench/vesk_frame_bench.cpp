// The vesk page's frames, counted and timed inside the page, each case on a private display of
// its own (Xvfb, session bus, xcompmgr, a PulseAudio null sink for the reply) with the renderer
// the program picks there:
//   - 1280x800, 10 s of listening with "vesk:mic" at 50 blocks a second; then the CPU of this
//     bench's process tree while the vesk breathes for 20 s;
//   - 3840x2160 with GDK_SCALE=2, 20 s of speaking with a reply streamed as it plays, after 6 s
//     of warm-up: how late the frame timer runs against its interval (p99) and the longest gap
//     between drawn frames;
// as the program draws (the canvas's acceleration off) beside the canvas accelerated. Figures
// only.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/private_display.hpp"
#include "vesk_drive.hpp"

namespace tavrel::bench {
namespace {

using namespace std::chrono_literals;

// CPU seconds used so far by a process and everything it started, the ended ones it waited for
// included.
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
        std::vector<std::string> f;
        for (std::string field; rest >> field;) f.push_back(field);
        if (f.size() < 15) continue;
        // After the name: state, ppid, …; utime, stime, cutime and cstime are the 12th to 15th.
        double ticks = 0;
        for (int i = 11; i < 15; ++i) ticks += std::stod(f[i]);
        procs[pid] = {std::stoi(f[1]), ticks / tick};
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

// % of one core used by this process's tree while `span` passes in the main loop.
double cpu_while(std::chrono::milliseconds span) {
    const double before = tree_cpu(getpid());
    const auto start = std::chrono::steady_clock::now();
    spin_for(span);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100 * (tree_cpu(getpid()) - before) / seconds;
}

// Runs `measure` in a process of its own on a private display of that size, with a session
// bus, xcompmgr and a PulseAudio null sink for the page's sound, GTK initialised and the
// renderer chosen as the program does; false when the display or the measurement failed.
bool on_display(int width, int height, int scale, const std::function<bool()>& measure) {
    std::fflush(stdout);
    char made[] = "/tmp/vesk-frame-bench-XXXXXX";
    if (!mkdtemp(made)) return false;
    const std::string dir = made;
    const pid_t pid = fork();
    if (pid == 0) {
        auto display = test::PrivateDisplay::start(width, height);
        if (!display) {
            std::fprintf(stderr, "%s\n", display.error().chain().c_str());
            std::_Exit(1);
        }
        const std::string sound = dir + "/native";
        test::Child pulse({"env", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "pulseaudio", "-n",
                           "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                           "module-null-sink", "-L",
                           "module-native-protocol-unix auth-anonymous=1 socket=" + sound});
        for (int i = 0; i < 50 && !std::filesystem::exists(sound); ++i) usleep(100'000);
        if (!std::filesystem::exists(sound)) {
            std::fprintf(stderr, "PulseAudio did not start\n");
            std::_Exit(1);
        }
        setenv("PULSE_SERVER", ("unix:" + sound).c_str(), 1);
        unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) std::_Exit(1);
        test::Child compositor({"xcompmgr"});
        if (!test::spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); },
                              10s)) {
            std::fprintf(stderr, "xcompmgr did not start\n");
            std::_Exit(1);
        }
        windows::choose_renderer();
        const bool ok = measure();
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);  // the engine is not torn down; its processes and ours follow
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Option {
    const char* name;
    bool canvas_acceleration;
};
constexpr Option options[] = {{"as the program (acceleration off)", false},
                              {"canvas accelerated", true}};

Result<std::unique_ptr<Vesk>> open_with(const Option& option) {
    return Vesk::open([&](WebKitWebView* view) {
        webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view),
                                                          option.canvas_acceleration);
    });
}

bool failed(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain().c_str());
    return false;
}

bool listening_then_idle(const Option& option) {
    auto vesk = open_with(option);
    if (!vesk) return failed(vesk.error());
    spin_for(1s);
    if (auto counting = (*vesk)->count_frames(); !counting) return failed(counting.error());
    (*vesk)->play(Scene::Listening);
    spin_for(10s);
    auto frames = (*vesk)->frames();
    if (!frames) return failed(frames.error());
    (*vesk)->play(Scene::Rest);
    spin_for(3s);  // the bars fall back, the colours settle
    const double idle = cpu_while(20s);
    std::printf("%-36s %9d %9.1f %9.3f %9.3f %11.1f\n", option.name, frames->callbacks,
                frames->frames / frames->seconds, frames->mean_ms, frames->p99_ms, idle);
    return true;
}

bool speaking(const Option& option) {
    auto vesk = open_with(option);
    if (!vesk) return failed(vesk.error());
    (*vesk)->play(Scene::Speaking);
    spin_for(6s);
    if (auto counting = (*vesk)->count_frames(); !counting) return failed(counting.error());
    const double cpu = cpu_while(20s);
    auto frames = (*vesk)->frames();
    if (!frames) return failed(frames.error());
    std::printf("%-36s %9.1f %9.3f %9.3f %9.2f %9.1f %9.1f %9.1f\n", option.name,
                frames->callbacks / frames->seconds, frames->mean_ms, frames->p99_ms,
                frames->p99_late, frames->longest_call_gap_ms, frames->longest_gap_ms, cpu);
    return true;
}

}  // namespace
}  // namespace tavrel::bench

int main() {
    using namespace tavrel::bench;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
    bool ok = true;
    std::printf(
        "\nvesk page, 1280x800 covering window, xcompmgr, the renderer the program picks\n"
        "  listening 10 s (mic at 50 blocks/s): frame callbacks, frames drawn per second, their\n"
        "  script time in the page (mean, p99; the page's clock, 1 ms steps); then idle CPU%%\n"
        "  over 20 s of one core, this bench's process tree: it, its web engine, Xvfb, xcompmgr,\n"
        "  the bus and the sound server\n");
    std::printf("%-36s %9s %9s %9s %9s %11s\n", "option", "callbacks", "drawn/s", "mean ms",
                "p99 ms", "idle CPU%");
    for (const Option& option : options)
        ok = on_display(1280, 800, 1, [&] { return listening_then_idle(option); }) && ok;

    std::printf(
        "\nvesk page, 3840x2160 with GDK_SCALE=2, speaking (a reply streamed as it plays), 20 s "
        "after 6 s\n"
        "  calls/s: frame timer runs; frame ms: script time of a frame that drew (mean, p99,\n"
        "  the page's 1 ms clock); late p99: how late the timer ran after the delay it was set\n"
        "  for, as a share of that delay (1 = a whole interval late); gap: the longest between\n"
        "  timer runs and between frames that drew, ms; CPU%%: this bench's process tree as\n"
        "  above, over the same 20 s\n");
    std::printf("%-36s %9s %9s %9s %9s %9s %9s %9s\n", "option", "calls/s", "mean ms", "p99 ms",
                "late p99", "gap run", "gap drawn", "CPU%");
    for (const Option& option : options)
        ok = on_display(3840, 2160, 2, [&] { return speaking(option); }) && ok;
    return ok ? 0 : 1;
}
