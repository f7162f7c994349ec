#include "app/autostart.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "app/config.hpp"
#include "util/files.hpp"

namespace tavrel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_changed = "Tavrel could not change whether it starts at login";

// What in `text` a desktop entry cannot hold, if anything: the format is UTF-8 and escapes only
// the tab, the newline and the carriage return among the control characters, and GLib reads the
// last back as a newline.
std::optional<std::string_view> unholdable(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return "text that is not UTF-8";
    }
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return "a control character";
    }
    return std::nullopt;
}

// One argument of the Exec key: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes; a `%` doubled, as a lone one starts a field code.
std::string exec_argument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string written;
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') written += '\\';
        if (c == '%') written += '%';
        written += c;
    }
    if (argument.find_first_of(reserved) == std::string_view::npos) return written;
    return "\"" + written + "\"";
}

// A string value as the key file writes it: backslash, tab and newline escaped.
std::string key_value(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The Exec key's value, or why the entry cannot hold the launch (for the user).
Result<std::string> exec_line(const Launch& launch) {
    const std::string program = launch.program.string();
    if (const auto what = unholdable(program)) {
        return fail(fmt::format("Tavrel cannot start at login: its path holds {}", *what));
    }
    std::string line;
    for (const settings::Variable& v : launch.variables) {
        if (const auto what = unholdable(v.name + v.value)) {
            const std::string which = unholdable(v.name) ? "a setting's name" : v.name;
            return fail(fmt::format("Tavrel cannot start at login: {} holds {}", which, *what));
        }
        line += exec_argument(v.name + "=" + v.value) + " ";
    }
    // GLib looks for the first word as it is written, before it undoes the doubled `%`: a path
    // with one goes through env as well.
    if (!line.empty() || program.contains('%')) {
        // env takes every word with a "=" for a setting, the program's too.
        if (program.contains('=')) {
            return fail("Tavrel cannot start at login: its path holds \"=\"");
        }
        line = "env " + line;
    }
    return line + exec_argument(program);
}

Result<std::string> entry_text(const Launch& launch) {
    auto exec = exec_line(launch);
    if (!exec) return std::unexpected(exec.error());
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Comment=Voice assistant: press the talk key and speak\n"
        "TryExec={}\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        config::product_name, key_value(launch.program.string()), key_value(*exec),
        config::identifier);
}

}  // namespace

fs::path autostart_entry() {
    // An empty XDG_CONFIG_HOME counts as unset.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base =
        config && *config ? fs::path(config) : fs::path(home ? home : "") / ".config";
    return base / "autostart" / (std::string(config::identifier) + ".desktop");
}

bool starts_at_login() {
    std::error_code ignored;
    // A failed lookup reads as "off" instead of throwing.
    return fs::exists(autostart_entry(), ignored);
}

Result<void> set_start_at_login(bool on, const Launch& launch) {
    using fs::perms;
    const fs::path entry = autostart_entry();
    if (!on) {
        std::error_code failed;
        fs::remove(entry, failed);
        if (failed) {
            return fail(std::string(not_changed),
                        Error("removing " + entry.string(), Error(failed.message())));
        }
        return {};
    }
    const auto text = entry_text(launch);
    if (!text) return std::unexpected(text.error());
    // The desktop runs what the entry says: only the user may change it, or its folders.
    Result<void> written = files::make_directories(entry.parent_path(), perms::owner_all);
    if (written) {
        written = files::replace_file(
            entry, *text,
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    }
    if (!written) return fail(std::string(not_changed), written.error());
    return {};
}

}  // namespace tavrel::app
