#include "app/commands.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json/parse.hpp>

#include "app/modes.hpp"
#include "app/session_token.hpp"
#include "util/log.hpp"
#include "windows/server_pages.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {
namespace {

using webshell::ArgKind;
using webshell::Call;

using Value = Result<boost::json::value>;

Value done() {
    return boost::json::value(nullptr);
}

}  // namespace

void add_app_commands(webshell::Shell& shell, runtime::EventSink& events, const AppState& app,
                      ShowPages show_pages) {
    webshell::Commands& commands = shell.commands();

    commands.add("js_log", {{"level", ArgKind::Text}, {"message", ArgKind::Text}},
                 [](const Call& call) {
                     const std::string_view level = call.args.text("level");
                     const auto lvl = level == "warn"    ? spdlog::level::warn
                                      : level == "error" ? spdlog::level::err
                                                         : spdlog::level::info;
                     log::program().log(lvl, "[webview] {}", call.args.text("message"));
                     return done();
                 });

    commands.add("vesk_at",
                 {{"x", ArgKind::Number}, {"y", ArgKind::Number}, {"r", ArgKind::Number}},
                 [sphere = app.sphere](const Call& call) {
                     sphere->set(windows::Sphere{call.args.number("x"), call.args.number("y"),
                                                 call.args.number("r")});
                     return done();
                 });

    commands.add("vesk_bubble",
                 {{"x", ArgKind::Number},
                  {"y", ArgKind::Number},
                  {"width", ArgKind::Number},
                  {"height", ArgKind::Number},
                  {"radius", ArgKind::Number}},
                 [bubble = app.bubble](const Call& call) {
                     bubble->set(windows::Bubble{
                         call.args.number("x"), call.args.number("y"), call.args.number("width"),
                         call.args.number("height"), call.args.number("radius")});
                     return done();
                 });

    commands.add("vesk_view",
                 {{"x", ArgKind::Number},
                  {"y", ArgKind::Number},
                  {"width", ArgKind::Number},
                  {"height", ArgKind::Number}},
                 [&shell](const Call& call) {
                     const auto whole = [&](std::string_view key) {
                         return static_cast<int>(std::lround(call.args.number(key)));
                     };
                     windows::place_vesk_view(shell,
                                              {whole("x"), whole("y"), std::max(1, whole("width")),
                                               std::max(1, whole("height"))});
                     return done();
                 });

    commands.add("vesk_window", {}, [&shell](const Call&) -> Value {
        const auto frame = windows::vesk_frame(shell);
        if (!frame) return fail("no vesk window");
        return boost::json::parse(windows::frame_payload(*frame));
    });

    commands.add("vesk_audio_lost", {}, [&shell](const Call&) {
        windows::renew_vesk_page(shell);
        return done();
    });

    commands.add("vesk_menu", {{"x", ArgKind::Number}, {"y", ArgKind::Number}},
                 [&shell](const Call& call) -> Value {
                     if (auto opened = windows::open_vesk_menu(shell, call.args.number("x"),
                                                               call.args.number("y"));
                         !opened) {
                         return std::unexpected(opened.error());
                     }
                     return done();
                 });

    commands.add("mode_now", {}, [&events, mode = app.mode](const Call&) {
        runtime::emit_mode(events, mode->get());
        return done();
    });

    commands.add(
        "playback_done", {{"gen", ArgKind::Count}}, [runtime = app.runtime](const Call& call) {
            runtime.offer(runtime::Msg{call.args.count("gen"), turn::input::PlaybackDone{}});
            return done();
        });

    commands.add("show_pages", {{"page", ArgKind::Text, {"connect", "pending"}}},
                 [show_pages = std::move(show_pages)](const Call& call) -> Value {
                     if (auto shown = show_pages(call.args.text("page")); !shown) {
                         return std::unexpected(shown.error());
                     }
                     return done();
                 });

    commands.add("set_token", {{"token", ArgKind::Text}},
                 [token = app.token, runtime = app.runtime](const Call& call) -> Value {
                     if (auto set = set_token(*token, std::string(call.args.text("token"))); !set) {
                         return std::unexpected(std::move(set.error()));
                     }
                     say(runtime, ready_line());
                     return done();
                 });

    commands.add("clear_token", {}, [token = app.token](const Call&) {
        clear_token(*token);
        return done();
    });

    commands.add("show_signin", {}, [&shell](const Call&) {
        windows::show_signin(shell);
        return done();
    });

    commands.add("hide_signin", {}, [&shell](const Call&) {
        windows::hide_signin(shell);
        return done();
    });

    commands.add(
        "gate_resolved", {{"line", ArgKind::TextOrNull}},
        [runtime = app.runtime](const Call& call) {
            const auto line = call.args.text_or_null("line");
            log::program().info("gate answered on the page; next waiting: {}", line.has_value());
            runtime.offer(runtime::Msg{
                std::nullopt,
                turn::input::Gate{line ? std::optional<std::string>(*line) : std::nullopt}});
            return done();
        });
}

}  // namespace tavrel::app
