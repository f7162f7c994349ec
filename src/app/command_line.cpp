#include "app/command_line.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/config.hpp"
#include "app/hotkeys.hpp"
#include "app/instance_bus.hpp"

namespace tavrel::app {
namespace {

std::string help() {
    std::string text = fmt::format(
        "Usage: tavrel [--version | --help | --ACTION]\n\n"
        "{} {}, a voice assistant for the desktop: press the talk key and speak. It runs until\n"
        "\"Quit Tavrel\" in its menu (the tray icon, or the vesk's right button).\n\n"
        "These ask the running Tavrel, so that a desktop's keyboard shortcuts can drive it:\n",
        config::product_name, config::version);
    const auto row = [&](std::string_view name, std::string_view what) {
        text += fmt::format("  {:<31} {}\n", name, what);
    };
    for (const RemoteAction& a : remote_actions()) row(fmt::format("--{}", a.name), a.does);
    text += "\nIt reads these environment variables:\n";
    row("TAVREL_SERVER",
        fmt::format("the server's WebSocket address (default {})", config::default_server));
    for (const HotkeySetting& s : hotkey_settings()) {
        row(s.variable, fmt::format("{} (default {})", s.does, s.fallback));
    }
    row("XDG_DATA_HOME", "where its logs and web storage are kept (default ~/.local/share)");
    row("XDG_RUNTIME_DIR",
        "where the lock that allows one Tavrel a session is (default: its data)");
    row("WEBKIT_DISABLE_DMABUF_RENDERER",
        "the web engine's renderer; when unset, chosen by whether a compositor runs");
    row("LP_NUM_THREADS", "threads of the software renderer (default 1)");
    return text;
}

}  // namespace

std::optional<int> command_line(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view first = argv[1];
    if (argc == 2 && first == "--version") {
        fmt::print("{} {}\n", config::product_name, config::version);
        return 0;
    }
    if (argc == 2 && first == "--help") {
        fmt::print("{}", help());
        return 0;
    }
    for (const RemoteAction& a : remote_actions()) {
        if (argc == 2 && first.substr(0, 2) == "--" && first.substr(2) == a.name) {
            return ask_running_one(a.name);
        }
    }
    const std::string_view wrong = first == "--version" || first == "--help" ? argv[2] : first;
    fmt::print(stderr, "tavrel: {} {}\nTry 'tavrel --help'.\n",
               wrong.starts_with('-') ? "unknown option" : "unexpected argument", wrong);
    return 2;
}

}  // namespace tavrel::app
