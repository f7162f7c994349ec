#include "app/access.hpp"

#include <string>

#include "app/config.hpp"

namespace tavrel::app {

using webshell::Origin;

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

webshell::AccessTable command_access(const AccessOrigins& origins) {
    std::vector<Origin> own_and_remote{origins.own};
    own_and_remote.insert(own_and_remote.end(), origins.remote.begin(), origins.remote.end());
    return {
        {{"js_log", "vesk_at", "vesk_bubble", "vesk_view", "vesk_window", "mode_now",
          "playback_done", "vesk_audio_lost", "vesk_menu", "show_pages",
          std::string(webshell::listen_command)},
         {"main"},
         {origins.own}},
        {{"set_token", "clear_token", "show_signin", "hide_signin"},
         {"auth", "pages"},
         own_and_remote},
        {{"gate_resolved"}, {"pages"}, own_and_remote},
    };
}

}  // namespace tavrel::app
