#include "app/config.hpp"

#include <cstdlib>
#include <string>

#include <glib.h>

namespace tavrel::app::config {

ReleaseSource releases() {
    return {TAVREL_RELEASE_ENDPOINT, TAVREL_RELEASE_KEY};
}

std::filesystem::path data_dir() {
    // GLib follows XDG_DATA_HOME and falls back to ~/.local/share.
    return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

// With the default data folder this is ~/.local/share/example.tavrel.desktop/logs/Tavrel.log.
std::filesystem::path log_file() {
    return data_dir() / "logs" / (std::string(product_name) + ".log");
}

std::optional<std::filesystem::path> runtime_lock_file() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    return std::filesystem::path(runtime) / "tavrel.lock";
}

std::filesystem::path data_lock_file() {
    return data_dir() / "tavrel.lock";
}

}  // namespace tavrel::app::config
