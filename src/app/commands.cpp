#include "app/commands.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "app/config.hpp"
#include "app/modes.hpp"
#include "app/resources.hpp"
#include "app/session_token.hpp"
#include "util/log.hpp"
#include "windows/server_pages.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {
namespace {

using webshell::ArgKind;
using webshell::Call;
using webshell::Origin;

using Value = Result<boost::json::value>;

// What the handlers act on; the shell's commands keep it.
struct Context {
    webshell::Shell& shell;
    runtime::EventSink& events;
    AppState app;
    ShowPages show_pages;
};

using Handler = Value (*)(const Context&, const Call&);

// The answer of a command that has nothing to tell: JSON null, which still counts as success.
Value done() {
    return boost::json::value(nullptr);
}

Value done_or(Result<void> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return done();
}

// The vesk page's, from the vesk window.
namespace vesk {

Value js_log(const Context&, const Call& call) {
    const std::string_view level = call.args.text("level");
    const auto lvl = level == "warn"    ? spdlog::level::warn
                     : level == "error" ? spdlog::level::err
                                        : spdlog::level::info;
    log::program().log(lvl, "[webview] {}", call.args.text("message"));
    return done();
}

Value vesk_at(const Context& context, const Call& call) {
    *context.app.sphere =
        windows::Sphere{call.args.number("x"), call.args.number("y"), call.args.number("r")};
    windows::vesk_moved(context.shell, *context.app.sphere);
    return done();
}

Value vesk_bubble(const Context& context, const Call& call) {
    *context.app.bubble =
        windows::Bubble{call.args.number("x"), call.args.number("y"), call.args.number("width"),
                        call.args.number("height"), call.args.number("radius")};
    return done();
}

Value vesk_view(const Context& context, const Call& call) {
    const auto whole = [&](std::string_view key) {
        return static_cast<int>(std::lround(call.args.number(key)));
    };
    windows::place_vesk_view(context.shell, {whole("x"), whole("y"), std::max(1, whole("width")),
                                             std::max(1, whole("height"))});
    return done();
}

Value vesk_window(const Context& context, const Call&) {
    const auto frame = windows::vesk_frame(context.shell);
    if (!frame) return fail("no vesk window");
    return boost::json::parse(windows::frame_payload(*frame));
}

Value vesk_audio_lost(const Context& context, const Call&) {
    windows::renew_vesk_page(context.shell);
    return done();
}

Value vesk_menu(const Context& context, const Call& call) {
    return done_or(
        windows::open_vesk_menu(context.shell, call.args.number("x"), call.args.number("y")));
}

Value mode_now(const Context& context, const Call&) {
    runtime::emit_mode(context.events, context.app.mode->get());
    return done();
}

Value playback_done(const Context& context, const Call& call) {
    context.app.runtime.offer(runtime::Msg{call.args.count("gen"), turn::input::PlaybackDone{}});
    return done();
}

Value show_pages(const Context& context, const Call& call) {
    return done_or(context.show_pages(call.args.text("page")));
}

}  // namespace vesk

// The session's, from the sign-in and pages windows.
namespace session {

Value set_token(const Context& context, const Call& call) {
    if (auto set = app::set_token(*context.app.token, std::string(call.args.text("token"))); !set) {
        return std::unexpected(std::move(set.error()));
    }
    say(context.app.runtime, ready_line());
    return done();
}

Value clear_token(const Context& context, const Call&) {
    app::clear_token(*context.app.token);
    return done();
}

Value show_signin(const Context& context, const Call&) {
    windows::show_signin(context.shell);
    return done();
}

Value hide_signin(const Context& context, const Call&) {
    windows::hide_signin(context.shell);
    return done();
}

}  // namespace session

// The gate's, from the pages window.
namespace gate {

Value gate_resolved(const Context& context, const Call& call) {
    const auto line = call.args.text_or_null("line");
    log::program().info("gate answered on the page; next waiting: {}", line.has_value());
    context.app.runtime.offer(runtime::Msg{
        std::nullopt, turn::input::Gate{line ? std::optional<std::string>(*line) : std::nullopt}});
    return done();
}

}  // namespace gate

// The program's pages outside its own files, which may handle the session: the maker's two API
// hosts over HTTPS and the local server on port 8080 of the loopback interface, by name and by
// address.
std::vector<Origin> remote_page_origins() {
    std::vector<Origin> origins;
    for (auto address : {config::default_server, config::cloud_server}) {
        // The servers are named by their WebSocket address; their pages are served over HTTPS.
        if (auto origin = webshell::origin_of(address)) {
            origins.push_back({"https", origin->host, 443});
        }
    }
    origins.push_back({"http", "localhost", 8080});
    origins.push_back({"http", "127.0.0.1", 8080});
    return origins;
}

// The windows and origins that may call a command.
struct Callers {
    std::vector<std::string> windows;
    std::vector<Origin> origins;
};

// The table: one row per command, grouped by the windows that call them; the vesk window also
// gets events.
std::vector<webshell::Command> page_commands(const std::shared_ptr<const Context>& context) {
    const Origin own = own_pages().origin();
    std::vector<Origin> own_and_remote = remote_page_origins();
    own_and_remote.insert(own_and_remote.begin(), own);
    const Callers vesk_page{{std::string(windows::vesk_label)}, {own}};
    const Callers session_pages{
        {std::string(windows::signin_label), std::string(windows::pages_label)}, own_and_remote};
    const Callers gate_page{{std::string(windows::pages_label)}, own_and_remote};

    const auto row = [&](std::string name, std::vector<webshell::Param> params,
                         const Callers& callers, Handler handler) {
        return webshell::Command{
            std::move(name), std::move(params), callers.windows, callers.origins,
            [context, handler](const Call& call) { return handler(*context, call); }};
    };
    const auto number = [](std::string key) {
        return webshell::Param{std::move(key), ArgKind::Number};
    };
    const auto text = [](std::string key) {
        return webshell::Param{std::move(key), ArgKind::Text};
    };
    return {
        row("js_log", {text("level"), text("message")}, vesk_page, vesk::js_log),
        row("vesk_at", {number("x"), number("y"), number("r")}, vesk_page, vesk::vesk_at),
        row("vesk_bubble",
            {number("x"), number("y"), number("width"), number("height"), number("radius")},
            vesk_page, vesk::vesk_bubble),
        row("vesk_view", {number("x"), number("y"), number("width"), number("height")}, vesk_page,
            vesk::vesk_view),
        row("vesk_window", {}, vesk_page, vesk::vesk_window),
        row("vesk_audio_lost", {}, vesk_page, vesk::vesk_audio_lost),
        row("vesk_menu", {number("x"), number("y")}, vesk_page, vesk::vesk_menu),
        row("mode_now", {}, vesk_page, vesk::mode_now),
        row("playback_done", {{"gen", ArgKind::Count}}, vesk_page, vesk::playback_done),
        row("show_pages", {{"page", ArgKind::Text, {"connect", "pending"}}}, vesk_page,
            vesk::show_pages),
        webshell::listening(vesk_page.windows, vesk_page.origins),

        row("set_token", {text("token")}, session_pages, session::set_token),
        row("clear_token", {}, session_pages, session::clear_token),
        row("show_signin", {}, session_pages, session::show_signin),
        row("hide_signin", {}, session_pages, session::hide_signin),

        row("gate_resolved", {{"line", ArgKind::TextOrNull}}, gate_page, gate::gate_resolved),
    };
}

}  // namespace

void add_app_commands(webshell::Shell& shell, runtime::EventSink& events, const AppState& app,
                      ShowPages show_pages) {
    const auto context =
        std::make_shared<const Context>(Context{shell, events, app, std::move(show_pages)});
    for (auto& command : page_commands(context)) shell.commands().add(std::move(command));
}

}  // namespace tavrel::app
