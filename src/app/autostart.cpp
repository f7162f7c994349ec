/*
 * Turns starting at login on or off by writing or deleting one desktop entry. The file's existence
 * is the whole state: starts_at_login looks for the same path that set_start_at_login writes, and
 * nothing is cached in between.
 */
#include "app/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/config.hpp"

namespace tavrel::app {
namespace {

namespace fs = std::filesystem;

// A path as a desktop entry's Exec key takes it: quoted, with its reserved characters escaped.
std::string exec_argument(const fs::path& program) {
    // Two passes, and their order matters: the first escapes for the quoted argument, the second
    // for the entry's string value. For /opt/a$b the first gives "/opt/a\$b and the second
    // "/opt/a\\$b". A backslash in the path ends up as four.
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    // The key's own escapes come on top: each backslash written twice.
    std::string escaped;
    for (char c : quoted + "\"") {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string entry_text(const fs::path& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Comment=Voice assistant: press the talk key and speak\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        config::product_name, exec_argument(program), config::identifier);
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

Result<void> set_start_at_login(bool on, const fs::path& program) {
    const fs::path entry = autostart_entry();
    std::error_code failed;
    if (!on) {
        // Removing an entry that is not there is no error, so switching off twice succeeds.
        fs::remove(entry, failed);
        if (failed) return fail("removing " + entry.string(), Error(failed.message()));
        return {};
    }
    fs::create_directories(entry.parent_path(), failed);
    if (failed) return fail("creating " + entry.parent_path().string(), Error(failed.message()));
    // Written beside it and renamed over it: the desktop never reads half an entry.
    const fs::path partial = entry.string() + ".partial";
    {
        // The inner scope closes the file before the rename below.
        std::ofstream out(partial, std::ios::trunc);
        out << entry_text(program);
        // Flushed before the check, since a full disk may show up only when the buffered text is
        // written out.
        out.flush();
        if (!out) return fail("writing " + partial.string());
    }
    fs::rename(partial, entry, failed);
    if (failed) {
        fs::remove(partial, failed);
        return fail("writing " + entry.string(), Error(failed.message()));
    }
    return {};
}

}  // namespace tavrel::app
