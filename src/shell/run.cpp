/*
 * Starts the program, wires its parts together and runs the main loop. run prepares the display,
 * renderer choice, log, runtime threads, shared state and shell, in that order; start_up then
 * opens the windows, registers the hotkeys, builds the tray and launches the background tasks.
 * AppState is the meeting point: page commands, hotkeys, tray and tasks work through its channel
 * and shared cells. If the shell cannot be created or start_up fails, the error is printed and the
 * process ends with a failure status.
 */
#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hotkeys/service.hpp"
#include "runtime/loop.hpp"
#include "shell/access.hpp"
#include "shell/app_commands.hpp"
#include "shell/app_scheme.hpp"
#include "shell/config.hpp"
#include "shell/modes.hpp"
#include "shell/pages.hpp"
#include "shell/renderer.hpp"
#include "shell/session.hpp"
#include "shell/settings.hpp"
#include "shell/windows.hpp"
#include "tray/tray.hpp"
#include "update/pending.hpp"
#include "update/update_run.hpp"
#include "util/log.hpp"

extern "C" {
#include "tavrel_assets.h"
}

namespace tavrel {
namespace {

namespace asio = boost::asio;
using shell::Shell;

constexpr const char* icon_resource = "/tavrel/data/icons/tavrel.png";

// The asynchronous runtime: a few threads for the loop, the links, timers and update runs, and
// a pool for work that blocks (reading the desktop).
struct Runtime {
    asio::io_context io;
    // Without the guard, run() would return on threads that find nothing to do, and they start
    // before any task is posted.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    // Two blocking jobs can run at once; a third waits for a free thread, while timers and links
    // on io go on.
    asio::thread_pool blocking{2};
    std::vector<std::thread> threads;

    Runtime() {
        // Three threads share one io_context, so tasks can run in parallel; the state they share
        // sits in Locked cells and atomics. They start in the body, once io and work exist.
        for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io.run(); });
    }
    // The process ends without stopping them: the runtime lives as long as the program.
    ~Runtime() {
        for (auto& t : threads) t.detach();
    }
};

// The tray needs the icon as a file; the program carries it in its resources.
Result<std::filesystem::path> icon_file() {
    // The returned reference is ours and data below points into it, so the unref has to follow the
    // write.
    GBytes* bytes = g_resources_lookup_data(icon_resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return fail("no bundled icon for the tray");
    const auto dir = std::filesystem::path(g_get_user_runtime_dir()) / config::identifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "tavrel.png";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::ofstream(file, std::ios::binary).write(data, static_cast<std::streamsize>(size));
    g_bytes_unref(bytes);
    return file;
}

void set_window_icon() {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(icon_resource, nullptr)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

// Registers the talk key first, then the extras in order, and stops at the first refusal. The talk
// key must parse or start-up fails, while an extra that did not parse arrives unset and is
// skipped.
Result<void> register_hotkeys(HotkeyService& service, const shell::ExtraHotkeys& extra) {
    const std::string talk_text = settings::env_or("TAVREL_HOTKEY", "alt+space");
    auto talk = parse_hotkey(talk_text);
    if (!talk) {
        return fail(fmt::format("hotkey {}: {}", quoted(std::string_view(talk_text)),
                                talk.error().message()));
    }
    // Alt+Space is often taken already (window menus, launchers): say how to pick another.
    const auto add = [&](const Hotkey& key, std::string_view text,
                         const char* variable) -> Result<void> {
        if (auto added = service.add(key); !added) {
            return fail(fmt::format("hotkey {}: {}; set {} to another combination", quoted(text),
                                    added.error().message(), variable));
        }
        return {};
    };
    if (auto added = add(*talk, talk_text, "TAVREL_HOTKEY"); !added) return added;
    const std::pair<const std::optional<Hotkey>*, const char*> extras[] = {
        {&extra.history, "TAVREL_HISTORY_HOTKEY"},
        {&extra.dictate, "TAVREL_DICTATE_HOTKEY"},
        {&extra.record, "TAVREL_RECORD_HOTKEY"},
        {&extra.normal, "TAVREL_NORMAL_HOTKEY"},
    };
    for (auto [key, variable] : extras) {
        if (!*key) continue;
        if (auto added = add(**key, settings::env_or(variable, ""), variable); !added) {
            return added;
        }
    }
    return {};
}

// Everything that lives from the end of start-up to the end of the process.
struct Program {
    // These are filled by start_up but owned by run: as locals of start_up they would be gone
    // before the main loop begins.
    std::unique_ptr<shell::Placement> placement;
    std::unique_ptr<HotkeyService> hotkeys;
    std::optional<Tray> tray;
    std::unique_ptr<shell::HitTest> hit_test;
};

// Returns at the first error, possibly with windows open and hotkeys registered; nothing is undone
// here, because run then ends the process. The background tasks come last, so none starts unless
// windows, hotkeys and tray are in place.
Result<void> start_up(Shell& shell, Runtime& runtime, const shell::AppState& app,
                      std::shared_ptr<MsgChannel> channel, const shell::ExtraHotkeys& extra,
                      config::ReleaseSource releases, Program& program) {
    const std::string pages = settings::server_url();
    if (auto opened = shell::open_vesk_window(shell); !opened)
        return std::unexpected(opened.error());
    if (auto placed = shell::place_window(shell); !placed) return placed;
    if (auto signin = shell::open_signin_window(shell, pages); !signin) {
        return std::unexpected(signin.error());
    }
    program.placement = std::make_unique<shell::Placement>(shell);
    program.placement->place_after(std::chrono::milliseconds(400));

    // Serves both the history hotkey and the tray entry. pages is captured by copy because these
    // callbacks outlive start_up, whereas shell belongs to run.
    auto show_history = [&shell, pages] {
        shell::show_window(shell, pages, "history", "/history/page", "Tavrel — history");
    };
    program.hotkeys = std::make_unique<HotkeyService>(
        shell::hotkey_handler(extra, app.mode, app.runtime, shell, {show_history}));
    if (auto registered = register_hotkeys(*program.hotkeys, extra); !registered) {
        return registered;
    }

    const update::UpdaterConfig updates{
        std::string(releases.endpoint), std::string(releases.public_key),
        std::string(config::version), std::filesystem::read_symlink("/proc/self/exe")};
    // The tray's check and the background updater get copies of the same hooks; busy and
    // restart_pending are shared pointers, so both of them and the loop see the same flags.
    const update::UpdateHooks update_hooks{
        [&shell, &runtime, sender = app.runtime](std::string text) {
            shell::say(shell, sender, runtime.io.get_executor(), text);
        },
        [&shell] { shell.restart(); }, app.busy, app.restart_pending};

    set_window_icon();
    auto icon = icon_file();
    if (!icon) return std::unexpected(icon.error());
    auto tray = Tray::build(
        *icon, tray_menu(config::version),
        [&shell, &runtime, pages, show_history, updates, update_hooks](std::string_view id) {
            if (id == "quit") {
                log::program().info("quit from the tray");
                shell.exit(0);
            } else if (id == "history") {
                show_history();
            } else if (id == "notes") {
                shell::show_window(shell, pages, "notes", "/notes/page", "Tavrel — notes");
            } else if (id == "check") {
                asio::co_spawn(runtime.io,
                               update::apply_update(update::Manual::Yes, updates, update_hooks),
                               asio::detached);
            }
        });
    if (!tray) return std::unexpected(tray.error());
    program.tray.emplace(std::move(*tray));

    // The background tasks, none of them awaited.
    const MsgSender sender = app.runtime;
    // The task gets a getter instead of a token, so each call reads the current session and not
    // the one at start-up.
    asio::co_spawn(
        runtime.io,
        update::ask_pending([token = app.token] { return token->get(); }, pages,
                            [sender](std::string line) {
                                return sender.send(Msg{std::nullopt, input::Gate{std::move(line)}});
                            }),
        asio::detached);
    // The shell outlives the runtime's tasks: the process ends without tearing either down.
    std::shared_ptr<EventSink> events(&shell, [](EventSink*) {});
    // Sign-in is posted to the shell instead of shown directly, since GTK windows belong to the
    // main thread and the loop is started on the io threads.
    runtime::start_loop(
        runtime.io.get_executor(), runtime.blocking, runtime::Settings{settings::server_address()},
        runtime::Shared{app.token, app.mode, app.busy, app.restart_pending},
        runtime::Hooks{events, [&shell] { shell.post([&shell] { shell::show_signin(shell); }); },
                       [&shell] { shell.restart(); }},
        std::move(channel));
    program.hit_test = std::make_unique<shell::HitTest>(shell, app.sphere);
    asio::co_spawn(runtime.io, update::updater(updates, update_hooks), asio::detached);
    shell::start_no_session_check(shell, app.token);
    shell::start_signin_watcher(shell);
    return {};
}

}  // namespace

int run(int argc, char** argv, config::ReleaseSource releases) {
    // The renderer depends on the display, and the engine reads its choice when it starts. A
    // display that does not open is reported by the shell below.
    gdk_set_allowed_backends("x11");
    // Passing null leaves argc and argv untouched for the shell below. If no display opens, the
    // renderer choice is skipped and the environment stays as it was.
    if (gtk_init_check(nullptr, nullptr)) shell::choose_renderer();
    OPENSSL_init_ssl(0, nullptr);
    if (auto opened = log::to_file(config::log_file()); !opened) {
        log::program().error("{}", opened.error().chain());  // standard output still has it
    }
    log::program().info("{} {} starting", config::product_name, config::version);

    Runtime runtime;
    auto channel = make_runtime_channel(runtime.io.get_executor());
    const shell::ExtraHotkeys extra{
        settings::hotkey("TAVREL_HISTORY_HOTKEY", "alt+shift+space"),
        settings::hotkey("TAVREL_DICTATE_HOTKEY", "alt+d"),
        settings::hotkey("TAVREL_RECORD_HOTKEY", "alt+r"),
        settings::hotkey("TAVREL_NORMAL_HOTKEY", "alt+n"),
    };
    // Copies of app share one set of cells, since these are held by shared_ptr; const fixes the
    // pointers, not what they point to.
    const shell::AppState app{MsgSender(channel)};

    // icon_file and set_window_icon search the registered resources, so this comes before
    // start_up.
    g_resources_register(tavrel_assets_get_resource());
    auto shell = Shell::create(shell::ShellConfig{
        std::vector<std::string>(argv, argv + argc),
        shell::program_pages(),
        std::string(shell::program_pages_prefix),
        shell::command_access({shell::app_origin(), shell::remote_page_origins()}),
        config::data_dir() / "web",
    });
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().chain().c_str());
        return EXIT_FAILURE;
    }
    const std::string pages = settings::server_url();
    // The commands are added before start_up opens the first window, so they are in place when a
    // page loads. A page name other than connect opens Pending.
    shell::add_app_commands(**shell, app, [&shell = **shell, pages](std::string_view page) {
        return shell::show_pages(shell, pages,
                                 page == "connect" ? shell::Page::Connect : shell::Page::Pending);
    });

    Program program;
    if (auto started = start_up(**shell, runtime, app, channel, extra, releases, program);
        !started) {
        std::fprintf(stderr, "%s\n", started.error().chain().c_str());
        // std::_Exit runs no destructors and may leave stdio buffers unwritten, so they are
        // flushed first.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);  // no window stays open, no task lingers
    }
    const int status = (*shell)->run();
    // Quitting ends the process without further clean-up: the runtime's tasks end with it.
    std::fflush(nullptr);
    // The destructors of program, shell and runtime are skipped, so no task on the io threads
    // finds them destroyed.
    std::_Exit(status);
}

}  // namespace tavrel
