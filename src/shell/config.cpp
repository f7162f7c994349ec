#include "shell/config.hpp"

#include <string>

#include <glib.h>

namespace tavrel::config {

std::filesystem::path log_file() {
    // GLib follows XDG_DATA_HOME and falls back to ~/.local/share.
    return std::filesystem::path(g_get_user_data_dir()) / identifier / "logs" /
           (std::string(product_name) + ".log");
}

}  // namespace tavrel::config
