#include "e2e/session.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "support/terminal.hpp"
// Last: X11's macros (None, Bool) break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a shell command of this file's own making; true when it succeeds.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

constexpr auto trailing_silence = 600ms;

// `text` spoken by espeak-ng, as 48 kHz stereo s16le frames for the pipe source, with silence
// before it (the recogniser settles) and after it (the end of speech); the same every time.
std::vector<std::int16_t> speech(const fs::path& dir, const std::string& text) {
    const fs::path wav = dir / "speech.wav", raw = dir / "speech.raw";
    const bool made =
        shell(fmt::format("espeak-ng -w '{}' '{}' && sox -R '{}' -r 48000 -c 2 -b 16 "
                          "-e signed-integer -t raw '{}' pad 0.4 {}",
                          wav.string(), text, wav.string(), raw.string(),
                          std::chrono::duration<double>(trailing_silence).count()));
    if (!made) return {};
    const std::string bytes = test::read_file(raw);
    std::vector<std::int16_t> frames(bytes.size() / sizeof(std::int16_t));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(std::int16_t));
    return frames;
}

std::chrono::milliseconds duration_of(const std::vector<std::int16_t>& frames) {
    return std::chrono::milliseconds(frames.size() / 2 * 1000 / 48000);
}

Display* x(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

bool wait_for_focus(std::string_view title) {
    return test::wait_until([&] { return test::active_window_title() == title; }, 10s);
}

bool Log::next(std::string_view text, std::chrono::milliseconds limit) {
    return next_line(text, limit).has_value();
}

std::optional<std::string> Log::next_line(std::string_view text, std::chrono::milliseconds limit) {
    std::string log;
    std::size_t at = std::string::npos;
    test::wait_until(
        [&] {
            return (at = (log = test::read_file(file_)).find(text, cursor_)) != std::string::npos;
        },
        limit);
    if (at == std::string::npos) return std::nullopt;
    cursor_ = at + text.size();
    return log.substr(cursor_, log.find('\n', cursor_) - cursor_);
}

void Log::skip() {
    cursor_ = test::read_file(file_).size();
}

std::string Log::rest() const {
    return test::read_file(file_).substr(cursor_ > 2000 ? cursor_ - 2000 : 0);
}

Input::Input() : display_(XOpenDisplay(nullptr)) {}

Input::~Input() {
    if (display_) XCloseDisplay(x(display_));
}

void Input::down(std::initializer_list<unsigned long> keys) {
    for (auto k : keys) send(k, true);
}

void Input::up(std::initializer_list<unsigned long> keys) {
    for (auto k : keys) send(k, false);
}

void Input::tap(std::initializer_list<unsigned long> keys) {
    down(keys);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) send(*k, false);
}

void Input::move(int to_x, int to_y) {
    XTestFakeMotionEvent(x(display_), -1, to_x, to_y, CurrentTime);
    XFlush(x(display_));
}

void Input::click() {
    XTestFakeButtonEvent(x(display_), 1, True, CurrentTime);
    XTestFakeButtonEvent(x(display_), 1, False, CurrentTime);
    XFlush(x(display_));
}

void Input::send(unsigned long key, bool press) {
    XTestFakeKeyEvent(x(display_), XKeysymToKeycode(x(display_), key), press ? True : False,
                      CurrentTime);
    XFlush(x(display_));
    std::this_thread::sleep_for(20ms);
}

// The desktop comes first: the input's connection opens on its display.
Session::Session(fs::path artifacts, std::string_view server_state, ProgramRun run,
                 SessionDesktop desktop)
    : artifacts_(std::move(artifacts)) {
    const fs::path& dir = dir_.path();
    const std::string program = run.file.empty() ? TAVREL_PROGRAM : run.file.string();
    using Kind = SessionDesktop::Kind;
    if (desktop.kind == Kind::Sway) {
        // What the user binds in sway's configuration, as the README shows.
        auto sway = test::HeadlessSway::start(
            fmt::format("bindsym alt+space exec {} --talk\n{}", program, desktop.sway_config));
        if (!sway) {
            desktop_failure_ = sway.error().chain();
            return;
        }
        sway_ = std::move(*sway);
        unsetenv("DISPLAY");
        auto keyboard = test::UserKeyboard::start();
        if (!keyboard) {
            desktop_failure_ = keyboard.error().chain();
            return;
        }
        keyboard_ = std::move(*keyboard);
    } else if (desktop.kind == Kind::Kwin) {
        auto kwin = test::HeadlessKwin::start({program, fs::read_symlink("/proc/self/exe")});
        if (!kwin) {
            desktop_failure_ = kwin.error().chain();
            return;
        }
        kwin_ = std::move(*kwin);
        unsetenv("DISPLAY");
        auto input = test::FakeInput::create();
        if (!input) {
            desktop_failure_ = input.error().chain();
            return;
        }
        fake_input_ = std::move(*input);
    } else if (desktop.kind == Kind::Gnome) {
        auto gnome = test::HeadlessGnome::start({TAVREL_GNOME_EXTENSION}, program);
        if (!gnome) {
            desktop_failure_ = gnome.error().chain();
            return;
        }
        gnome_ = std::move(*gnome);
        unsetenv("DISPLAY");
        // The Shell starts in the overview, once its start-up animation is done, and the overview
        // takes the keys.
        const auto desktop_shown = [&] {
            return gnome_
                       ->eval(
                           "const m = imports.ui.main;"
                           "if (!m.layoutManager._startingUp) m.overview.hide();"
                           "!m.layoutManager._startingUp && !m.overview.visible && "
                           "!m.overview.animationInProgress")
                       .value_or("") == "true";
        };
        if (!test::wait_until(desktop_shown, 10s)) {
            desktop_failure_ = "the Shell's overview stayed: " + gnome_->log();
            return;
        }
    } else {
        desktop_.emplace(test::Desktop::Options{.window_manager = true, .compositor = true});
        input_.emplace();
    }
    fs::create_directories(dir / "server");
    fs::create_directories(artifacts_);
    test::write_file(dir / "server" / "state.json", server_state);
    if (!pulse_.running()) return;
    pulse_.feed(0, 0);

    test::ProcessOptions server_out;
    server_out.output_file = (dir / "server.log").string();
    server_.emplace(std::vector<std::string>{TAVREL_SERVER_PROGRAM, "--port", "8080", "--state-dir",
                                             (dir / "server").string()},
                    server_out);
    if (!test::wait_until(
            [&] { return test::read_file(dir / "server.log").contains("listening on"); }, 30s)) {
        return;
    }

    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TAVREL_SERVER", "ws://127.0.0.1:8080", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    test::ProcessOptions program_out;
    program_out.output_file = (dir / "program.log").string();
    program_.emplace(std::move(argv), program_out);
    log_.emplace(dir / "program.log");
}

Session::~Session() {
    program_.reset();
    server_.reset();
    std::error_code ignored;
    for (const char* name : {"program.log", "server.log"}) {
        fs::copy_file(dir_.path() / name, artifacts_ / name, fs::copy_options::overwrite_existing,
                      ignored);
    }
}

std::string Session::failure() const {
    if (!desktop_failure_.empty()) return desktop_failure_;
    if (!pulse_.running()) return "PulseAudio did not start: " + pulse_.log();
    if (!log_) {
        return "the local server did not start (is port 8080 taken?): " +
               test::read_file(dir_.path() / "server.log");
    }
    return {};
}

void Session::screenshot(const std::string& name) const {
    const fs::path png = artifacts_ / (name + ".png");
    if (sway_) {
        (void)sway_->screenshot(png);
    } else if (kwin_) {
        (void)kwin_->screenshot(png);
    } else if (gnome_) {
        (void)gnome_->screenshot(png);
    } else {
        shell(fmt::format("import -window root '{}' 2>/dev/null", png.string()));
    }
}

bool Session::gnome_tap(std::initializer_list<unsigned long> keys) {
    for (unsigned long key : keys) {
        if (!gnome_->press_key(key, true)) return false;
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        if (!gnome_->press_key(*key, false)) return false;
    }
    return true;
}

bool Session::keys(std::string_view wtype_arguments) {
    return shell(fmt::format("wtype {}", wtype_arguments));
}

bool Session::sign_in() {
    if (!log().next("showing sign-in window", 30s)) return false;
    // The page's Sign in button is its first control.
    if (sway_) {
        const auto focused = [&] {
            return sway_->message("-t get_tree").contains("\"name\": \"Tavrel — sign in\"") &&
                   !sway_->message("'[title=\"Tavrel — sign in\"] focus'").empty();
        };
        if (!test::wait_until(focused, 10s)) return false;
        std::this_thread::sleep_for(500ms);
        screenshot("signin");
        keys("-k Tab -k Return");
        return log().next("session token set");
    }
    if (kwin_) {
        if (!test::wait_until(
                [&] {
                    return kwin_->activate("Tavrel — sign in").has_value() &&
                           kwin_->active_title() == "Tavrel — sign in";
                },
                10s)) {
            return false;
        }
        std::this_thread::sleep_for(500ms);
        if (!fake_input_->tap({KEY_TAB}) || !fake_input_->tap({KEY_ENTER})) return false;
        return log().next("session token set");
    }
    if (gnome_) {
        // The Shell focuses a new window as it maps it, unless another took the focus since.
        const std::string focus_signin =
            "const w = global.get_window_actors().map(a => a.meta_window)"
            ".find(w => (w.get_title() || '').endsWith('sign in'));"
            "if (w) w.activate(global.get_current_time());"
            "global.display.focus_window ? global.display.focus_window.get_title() : ''";
        if (!test::wait_until(
                [&] {
                    auto title = gnome_->eval(focus_signin);
                    return title && title->contains("sign in");
                },
                10s)) {
            return false;
        }
        std::this_thread::sleep_for(500ms);
        screenshot("signin");
        if (!gnome_tap({XK_Tab}) || !gnome_tap({XK_Return})) return false;
        return log().next("session token set");
    }
    if (!test::wait_until(
            [] {
                return shell("xdotool search --name 'sign in' windowactivate --sync >/dev/null");
            },
            10s)) {
        return false;
    }
    std::this_thread::sleep_for(500ms);
    screenshot("signin");
    input().tap({XK_Tab});
    input().tap({XK_Return});
    return log().next("session token set");
}

bool Session::answer_on_pending_page(bool approve) {
    // The vesk rests near the bottom right corner: the pointer sweeps there until the program
    // says it is over the sphere, and where the sphere is. The first point found lies near the
    // edge of the hit disc, which pulses while the vesk needs you: the click goes to its centre.
    // The vesk window covers the monitor from its top-left corner, so the reported coordinates
    // are the screen's, whichever point of the sweep the report was for.
    std::optional<std::string> over;
    for (int y = 600; y < 800 && !over; y += 16) {
        for (int x = 1040; x < 1280 && !over; x += 16) {
            input().move(x, y);
            over = log().next_line("cursor over sphere: true", 60ms);
        }
    }
    // "(cursor X,Y sphere X,Y r R)", in the window's coordinates.
    int sphere_x = 0, sphere_y = 0;
    if (!over ||
        std::sscanf(over->c_str(), " (cursor %*d,%*d sphere %d,%d", &sphere_x, &sphere_y) != 2) {
        return false;
    }
    input().move(sphere_x, sphere_y);
    input().click();
    // The pages window opens, or shows again and loads the page, with the focus (its title
    // follows the page's); the keys wait until the server's page is there.
    if (!log().next("pages window shows http://127.0.0.1:8080/pending/page (HTTP 200)", 10s)) {
        return false;
    }
    if (!wait_for_focus("Tavrel — pending")) return false;
    screenshot("pending");
    // Past the four links of the page's navigation: the first button approves, the next declines.
    for (int i = 0; i < (approve ? 5 : 6); ++i) input().tap({XK_Tab});
    input().tap({XK_Return});
    return true;
}

bool Session::press_talk() {
    if (sway_) {
        keys("-M alt -k space -m alt");  // sway's binding runs the program's --talk
    } else if (fake_input_) {
        fake_input_->tap({KEY_LEFTALT, KEY_SPACE});  // the portal's shortcut
    } else if (gnome_) {
        gnome_tap({XK_Alt_L, XK_space});  // the key the Shell's extension binds
    } else {
        input().tap({XK_Alt_L, XK_space});
    }
    return log().next("effect Vesk(Listening)");
}

bool Session::speak(const std::string& text) {
    const auto frames = speech(dir_.path(), text);
    if (frames.empty()) return false;
    // A person starts speaking a moment after the key goes down, once the vesk listens.
    std::this_thread::sleep_for(300ms);
    screenshot("listening");
    pulse_.play(frames);
    // The pipe source plays at real-time pace: the clip's trailing silence starts here.
    std::this_thread::sleep_for(duration_of(frames) - trailing_silence);
    spoken_ = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(trailing_silence);
    return true;
}

}  // namespace tavrel::e2e
