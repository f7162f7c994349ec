#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/access.hpp"
#include "app/commands.hpp"
#include "app/executors.hpp"
#include "app/hotkeys.hpp"
#include "app/modes.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/tray_menu.hpp"
#include "runtime/loop.hpp"
#include "runtime/pending.hpp"
#include "update/update_run.hpp"
#include "util/log.hpp"
#include "windows/server_pages.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {
namespace {

namespace asio = boost::asio;
using webshell::Shell;

// Everything that lives from the end of start-up to the end of the process.
struct Program {
    std::shared_ptr<PageEvents> events;
    std::unique_ptr<windows::Placement> placement;
    std::unique_ptr<hotkeys::HotkeyService> hotkeys;
    std::optional<tray::Tray> tray;
    std::unique_ptr<windows::HitTest> hit_test;
};

// The web engine reads its renderer when it starts, and the renderer depends on the display. A
// display that does not open is reported when the shell is created.
void prepare_process() {
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr)) windows::choose_renderer();
    OPENSSL_init_ssl(0, nullptr);
    if (auto opened = log::to_file(config::log_file()); !opened) {
        log::program().error("{}", opened.error().chain());  // standard output still has it
    }
    log::program().info("{} {} starting", config::product_name, config::version);
}

Result<std::unique_ptr<Shell>> create_shell(int argc, char** argv) {
    const webshell::OwnPages pages = own_pages();
    return Shell::create(webshell::ShellConfig{
        std::vector<std::string>(argv, argv + argc),
        pages,
        command_access({pages.origin(), remote_page_origins()}),
        config::data_dir() / "web",
    });
}

Result<void> open_windows(Shell& shell, const std::string& pages, Program& program) {
    if (auto opened = windows::open_vesk_window(shell, config::product_name); !opened) {
        return std::unexpected(opened.error());
    }
    if (auto placed = windows::place_window(shell); !placed) return placed;
    if (auto signin = windows::open_signin_window(shell, pages, "Tavrel — sign in"); !signin) {
        return std::unexpected(signin.error());
    }
    program.placement = std::make_unique<windows::Placement>(shell);
    program.placement->place_after(std::chrono::milliseconds(400));
    return {};
}

Result<void> start_up(Shell& shell, Executors& executors, const AppState& app,
                      std::shared_ptr<runtime::MsgChannel> channel, const ExtraHotkeys& extra,
                      config::ReleaseSource releases, Program& program) {
    const std::string pages = settings::server_url();
    if (auto opened = open_windows(shell, pages, program); !opened) return opened;

    auto show_history = [&shell, pages] {
        windows::show_window(shell, pages, "history", "/history/page", "Tavrel — history");
    };
    program.hotkeys = std::make_unique<hotkeys::HotkeyService>(
        hotkey_handler(extra, app.mode, app.runtime, *program.events, {show_history}));
    if (auto registered = register_hotkeys(*program.hotkeys, extra); !registered) {
        return registered;
    }

    const update::UpdaterConfig updates{
        std::string(releases.endpoint), std::string(releases.public_key),
        std::string(config::version), std::filesystem::read_symlink("/proc/self/exe")};
    const update::UpdateHooks update_hooks{
        [events = program.events, &executors, sender = app.runtime](std::string text) {
            say(*events, sender, executors.io.get_executor(), text);
        },
        [&shell] { shell.restart(); }, app.busy, app.restart_pending};

    auto tray = start_tray({
        .check_for_updates =
            [&executors, updates, update_hooks] {
                asio::co_spawn(executors.io,
                               update::apply_update(update::Manual::Yes, updates, update_hooks),
                               asio::detached);
            },
        .show_history = show_history,
        .show_notes =
            [&shell, pages] {
                windows::show_window(shell, pages, "notes", "/notes/page", "Tavrel — notes");
            },
        .quit =
            [&shell] {
                log::program().info("quit from the tray");
                shell.exit(0);
            },
    });
    if (!tray) return std::unexpected(tray.error());
    program.tray.emplace(std::move(*tray));

    // The background tasks, none of them awaited.
    const runtime::MsgSender sender = app.runtime;
    asio::co_spawn(
        executors.io,
        runtime::ask_pending(
            [token = app.token] { return token->get(); }, pages,
            [sender](std::string line) {
                return sender.send(runtime::Msg{std::nullopt, turn::input::Gate{std::move(line)}});
            }),
        asio::detached);
    runtime::start_loop(
        executors.io.get_executor(), executors.blocking,
        runtime::Settings{settings::server_address()},
        runtime::Shared{app.token, app.mode, app.busy, app.restart_pending},
        runtime::Hooks{program.events,
                       [&shell] { shell.post([&shell] { windows::show_signin(shell); }); },
                       [&shell] { shell.restart(); }},
        std::move(channel));
    program.hit_test = std::make_unique<windows::HitTest>(shell, app.sphere);
    asio::co_spawn(executors.io, update::updater(updates, update_hooks), asio::detached);
    windows::start_no_session_check(shell,
                                    [token = app.token] { return token->get().has_value(); });
    windows::start_signin_watcher(shell);
    return {};
}

}  // namespace

int run(int argc, char** argv, config::ReleaseSource releases) {
    prepare_process();
    Executors executors;
    auto channel = runtime::make_runtime_channel(executors.io.get_executor());
    const ExtraHotkeys extra = extra_hotkeys();
    const AppState app{runtime::MsgSender(channel)};

    auto shell = create_shell(argc, argv);
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().chain().c_str());
        return EXIT_FAILURE;
    }
    register_assets();
    // The shell outlives the runtime's tasks: the process ends without tearing either down.
    Program program;
    program.events = std::make_shared<PageEvents>(**shell);
    const std::string pages = settings::server_url();
    add_app_commands(
        **shell, *program.events, app, [&shell = **shell, pages](std::string_view page) {
            return windows::show_pages(
                shell, pages, page == "connect" ? windows::Page::Connect : windows::Page::Pending,
                config::product_name);
        });

    if (auto started = start_up(**shell, executors, app, channel, extra, releases, program);
        !started) {
        std::fprintf(stderr, "%s\n", started.error().chain().c_str());
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);  // no window stays open, no task lingers
    }
    const int status = (*shell)->run();
    // Quitting ends the process without further clean-up: the runtime's tasks end with it.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tavrel::app
