#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "app/executors.hpp"
#include "app/hotkeys.hpp"
#include "app/instance_bus.hpp"
#include "app/instance_lock.hpp"
#include "app/modes.hpp"
#include "app/notify.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "app/self_update.hpp"
#include "app/settings.hpp"
#include "app/shell_desktop.hpp"
#include "app/state.hpp"
#include "app/tray_menu.hpp"
#include "runtime/loop.hpp"
#include "runtime/pending.hpp"
#include "update/update_run.hpp"
#include "util/log.hpp"
#include "windows/activation_keeper.hpp"
#include "windows/server_pages.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {
namespace {

namespace asio = boost::asio;
using webshell::Shell;

// The web engine reads its renderer when it starts, and the renderer depends on the display. A
// display that does not open is reported when the shell is created.
void prepare_process(const Desktop& desktop) {
    gdk_set_allowed_backends(gdk_backend(desktop));
    windows::limit_rasterizer_threads();
    std::string renderer;
    if (gtk_init_check(nullptr, nullptr)) renderer = windows::choose_renderer();
    OPENSSL_init_ssl(0, nullptr);
    if (auto opened = log::to_file(config::log_file()); !opened) {
        log::program().error("{}", opened.error().chain());  // standard output still has it
    }
    log::program().info("{} {} starting", config::product_name, config::version);
    if (!renderer.empty()) log::program().info("{}", renderer);
    log::program().info("{}", describe(desktop));
}

// Started from a menu, the program has no terminal for its standard error: a start-up that fails
// is also shown on the desktop. No window stays open and no task lingers.
[[noreturn]] void fail_start(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain().c_str());
    std::fflush(nullptr);
    if (auto shown = notify("Tavrel could not start", error.message()); !shown) {
        log::program().warn("no desktop notification: {}", shown.error().chain());
    }
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

Result<std::unique_ptr<Shell>> create_shell(int argc, char** argv, const Desktop& desktop) {
    return Shell::create(webshell::ShellConfig{
        .arguments = std::vector<std::string>(argv, argv + argc),
        .pages = own_pages(),
        .data_dir = config::data_dir() / "web",
        .backends = gdk_backend(desktop),
    });
}

// The runtime decides when an installed update restarts the program: it alone knows whether a
// turn is under way.
asio::awaitable<void> hand_to_runtime(runtime::MsgSender runtime, update::Announce announce) {
    runtime::Msg ready{std::nullopt, runtime::loop_input::UpdateReady{std::move(announce)}};
    co_await runtime.send(std::move(ready));
}

// The file an update replaces.
Result<std::filesystem::path> running_program() {
    std::error_code failed;
    std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return fail("finding the running program", Error(failed.message()));
    return file;
}

// The start-up steps once the shell exists, and what they build: it all lives as long as the
// process.
class Program {
  public:
    Program(Shell& shell, Executors& executors, const AppState& app, const Desktop& desktop,
            config::ReleaseSource releases, std::filesystem::path program_file,
            std::vector<settings::Variable> settings)
        : shell_(shell),
          desktop_(desktop),
          executors_(executors),
          app_(app),
          updates_off_(updates_off(releases, program_file)),
          updates_{std::string(releases.endpoint), std::string(releases.public_key),
                   std::string(config::version), std::move(program_file)},
          update_hooks_{update_words(),
                        [sender = app.runtime](std::string text) { say(sender, std::move(text)); },
                        [sender = app.runtime](update::Announce announce) {
                            return hand_to_runtime(sender, std::move(announce));
                        }},
          settings_(std::move(settings)) {}

    void add_commands() {
        add_app_commands(shell_, *events_, app_, [this](std::string_view page) {
            return windows::show_pages(
                shell_, pages_, page == "connect" ? windows::Page::Connect : windows::Page::Pending,
                config::product_name);
        });
    }

    Result<void> open_windows() {
        auto opened = windows::open_vesk_window(shell_, config::product_name);
        if (!opened) return std::unexpected(opened.error());
        if (auto placed = windows::place_window(shell_); !placed) return placed;
        if (auto signin = windows::open_signin_window(shell_, pages_, "Tavrel — sign in");
            !signin) {
            return std::unexpected(signin.error());
        }
        placement_ = std::make_unique<windows::Placement>(shell_);
        placement_->place_after(std::chrono::milliseconds(400));
        if (desktop_.vesk == Desktop::Vesk::LayerSurface) {
            activation_ = std::make_unique<windows::ActivationKeeper>(shell_);
        }
        if (desktop_.vesk == Desktop::Vesk::ShellOverlay) {
            if (auto shell = ShellDesktop::connect()) {
                shell_desktop_ = std::move(*shell);
                shell_desktop_->keep_above_when_mapped(**opened, std::string(config::product_name));
            } else {
                log::program().warn("{}", shell.error().chain());
            }
        }
        return {};
    }

    Result<void> set_up_keys(const ExtraHotkeys& extra) {
        if (desktop_.keys == Desktop::Keys::PortalShortcuts) {
            register_with_portal(extra);
            return {};
        }
        if (desktop_.keys == Desktop::Keys::BoundCommands) {
            ask_for_bindings(extra);
            return {};
        }
        if (desktop_.keys == Desktop::Keys::ShellExtension) {
            bind_with_shell(extra);
            return {};
        }
        hotkeys_ = std::make_unique<hotkeys::HotkeyService>(
            hotkey_handler(extra, app_.mode, app_.runtime, {[this] { show_history(); }}));
        return register_hotkeys(*hotkeys_, extra);
    }

    Result<void> show_tray() {
        auto tray = start_tray({
            .check_for_updates =
                [this] {
                    if (updates_off_) {
                        say(app_.runtime, std::string(updated_by_package_manager));
                        return;
                    }
                    asio::co_spawn(
                        executors_.io,
                        update::apply_update(update::Manual::Yes, updates_, update_hooks_),
                        asio::detached);
                },
            .show_history = [this] { show_history(); },
            .show_notes =
                [this] {
                    windows::show_window(shell_, pages_, "notes", "/notes/page", "Tavrel — notes");
                },
            .toggle_start_at_login = [this] { toggle_start_at_login(); },
            .quit = [this] { quit("the tray"); },
        });
        if (!tray) return std::unexpected(tray.error());
        // The vesk opens the same menu: without a tray host it is the only way to it.
        if (auto attached = windows::attach_vesk_menu(shell_, tray->menu().gtk()); !attached)
            return attached;
        tray_.emplace(std::move(*tray));
        return {};
    }

    // The background tasks, none of them awaited.
    void start_tasks(std::shared_ptr<runtime::MsgChannel> channel) {
        asio::co_spawn(
            executors_.io,
            runtime::ask_pending([token = app_.token] { return token->get(); }, pages_,
                                 [sender = app_.runtime](std::string line) {
                                     return sender.send(runtime::Msg{
                                         std::nullopt, turn::input::Gate{std::move(line)}});
                                 }),
            asio::detached);
        runtime::start_loop(
            executors_.io.get_executor(), executors_.blocking,
            runtime::Settings{.server = settings::server_address(),
                              .keyboard = keyboard(desktop_, say_left_out()),
                              .read_seam = seam_reader(desktop_)},
            runtime::Shared{app_.token, app_.mode},
            runtime::Hooks{
                events_,
                [&shell = shell_] { shell.post([&shell] { windows::show_signin(shell); }); },
                [&shell = shell_] { shell.restart(); }},
            std::move(channel));
        hit_test_ = std::make_unique<windows::HitTest>(shell_, app_.sphere, app_.bubble);
        if (updates_off_) {
            log::program().info("updates are off: {}", *updates_off_);
        } else {
            asio::co_spawn(executors_.io, update::updater(updates_, update_hooks_), asio::detached);
        }
        windows::start_no_session_check(shell_,
                                        [token = app_.token] { return token->get().has_value(); });
        windows::start_signin_watcher(shell_);
        if (desktop_.shell_extension_off) {
            log::program().info("{}", shell_extension_off_notice);
            say(app_.runtime, std::string(shell_extension_off_notice));
        }
    }

    // The later starts and the command line's actions, from the session bus: each does what
    // its hotkey or menu item does.
    void answer_on(InstanceBus& bus) {
        const KeyActions keys = key_actions(app_.mode, app_.runtime, {[this] { show_history(); }});
        bus.serve(
            [this] {
                const std::string line =
                    fmt::format("{} is already running — press {}", config::product_name,
                                for_people(talk_hotkey_text()));
                log::program().info("another start; the line says \"{}\"", line);
                say(app_.runtime, line);
            },
            {.talk = keys.talk,
             .dictate = keys.dictate,
             .record = keys.record,
             .normal = keys.normal,
             .history = keys.history,
             .quit = [this] { quit("the command line"); }});
    }

  private:
    // The desktop files the user's choices under the session's name: the same at every start.
    // A portal that refuses leaves the keys to the user's own bindings.
    void register_with_portal(const ExtraHotkeys& extra) {
        auto shortcuts = portal_shortcuts(extra);
        if (shortcuts) {
            auto started = hotkeys::PortalShortcuts::start(
                "tavrel", std::move(*shortcuts),
                portal_handler(app_.mode, app_.runtime, {[this] { show_history(); }}));
            if (started) {
                portal_keys_ = std::move(*started);
                return;
            }
            shortcuts = std::unexpected(started.error());
        }
        log::program().warn("{}", shortcuts.error().chain());
        ask_for_bindings(extra);
    }

    // The Shell binds the keys. A refusal (GNOME binds Alt+Space to the window menu) is said on
    // the line: the settings choose other keys, and `tavrel --talk` still works from the user's
    // own shortcuts.
    void bind_with_shell(const ExtraHotkeys& extra) {
        Result<void> bound =
            shell_desktop_
                ? shell_desktop_->bind_keys(
                      extra, portal_handler(app_.mode, app_.runtime, {[this] { show_history(); }}))
                : fail("no GNOME Shell extension to bind the keys");
        if (bound) return;
        log::program().warn("{}", bound.error().chain());
        const Error& why = bound.error().cause() ? *bound.error().cause() : bound.error();
        say(app_.runtime, fmt::format("No keys: {}; TAVREL_HOTKEY picks another", why.message()));
    }

    // Once, on the line and in the log: the keys work only once the user binds them.
    void ask_for_bindings(const ExtraHotkeys& extra) {
        const std::vector<KeyBinding> bindings = key_bindings(extra, updates_.program.string());
        log::program().info(
            "this desktop gives programs no hotkeys: bind each key to its command in its settings");
        for (const KeyBinding& binding : bindings) {
            log::program().info("bind {} to {}", binding.keys, binding.command);
        }
        say(app_.runtime,
            fmt::format("This desktop gives programs no hotkeys: bind {} to {} (the log lists the "
                        "other keys)",
                        for_people(bindings.front().keys), bindings.front().command));
    }

    // What a keyboard of the user's layout could not type: named on the line, counted in the log
    // by the typing itself. Called on the typing worker's thread.
    std::function<void(std::string_view)> say_left_out() const {
        return [runtime = app_.runtime](std::string_view characters) {
            say(runtime,
                fmt::format("Not typed, as the keyboard layout lacks them: {}", characters));
        };
    }

    void quit(std::string_view from) {
        log::program().info("quit from {}", from);
        shell_.exit(0);
    }

    void toggle_start_at_login() {
        const bool on = !starts_at_login();
        if (auto done = set_start_at_login(on, {updates_.program, settings_}); !done) {
            log::program().warn("start at login: {}", done.error().chain());
            say(app_.runtime, done.error().message());
            return;
        }
        log::program().info("start at login: {}", on ? "on" : "off");
    }

    void show_history() {
        windows::show_window(shell_, pages_, "history", "/history/page", "Tavrel — history");
    }

    Shell& shell_;
    const Desktop desktop_;
    Executors& executors_;
    const AppState& app_;
    const std::string pages_ = settings::server_url();
    // The shell outlives the runtime's tasks: the process ends without tearing either down.
    const std::shared_ptr<PageEvents> events_ = std::make_shared<PageEvents>(shell_);
    const std::optional<std::string> updates_off_;  // why this Tavrel does not update itself
    const update::UpdaterConfig updates_;
    const update::UpdateHooks update_hooks_;
    const std::vector<settings::Variable> settings_;  // as the process started, for the autostart
    std::unique_ptr<windows::Placement> placement_;
    std::unique_ptr<hotkeys::HotkeyService> hotkeys_;
    std::unique_ptr<hotkeys::PortalShortcuts> portal_keys_;
    std::unique_ptr<windows::ActivationKeeper> activation_;
    std::unique_ptr<ShellDesktop> shell_desktop_;
    std::optional<tray::Tray> tray_;
    std::unique_ptr<windows::HitTest> hit_test_;
};

}  // namespace

int run(int argc, char** argv, config::ReleaseSource releases) {
    const std::vector<settings::Variable> settings = settings::own_variables();
    // Before anything touches the display or the hotkeys: a second start would otherwise be
    // refused them as if another program held them.
    auto bus = InstanceBus::join();
    if (bus && bus->another_runs()) {
        bus->tell_running_one();
        log::program().info("{} is already running", config::product_name);
        return EXIT_SUCCESS;
    }
    if (!bus) log::program().warn("{}; only the lock keeps out a second copy", bus.error().chain());
    auto lock = InstanceLock::take_for_session();
    if (lock && !*lock) {
        log::program().info("{} is already running", config::product_name);
        return EXIT_SUCCESS;
    }
    if (!lock) log::program().warn("{}; not checking for a running copy", lock.error().chain());
    const Desktop desktop = probe_desktop();
    prepare_process(desktop);
    Executors executors;
    auto channel = runtime::make_runtime_channel(executors.io.get_executor());
    const ExtraHotkeys extra = extra_hotkeys();
    const AppState app{runtime::MsgSender(channel)};
    auto program_file = running_program();
    if (!program_file) fail_start(program_file.error());

    auto shell = create_shell(argc, argv, desktop);
    if (!shell) fail_start(shell.error());
    register_assets();

    Program program(**shell, executors, app, desktop, releases, std::move(*program_file), settings);
    program.add_commands();
    Result<void> started = program.open_windows();
    if (started) started = program.set_up_keys(extra);
    if (started) started = program.show_tray();
    if (!started) fail_start(started.error());
    program.start_tasks(channel);
    if (bus) program.answer_on(*bus);
    const int status = (*shell)->run();
    if (bus) bus->flush();
    // Quitting ends the process without further clean-up: the runtime's tasks end with it.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tavrel::app
