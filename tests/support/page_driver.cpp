/*
 * Runs scripts in a window's page and serves it pages from memory. The page helpers go through
 * run_js on the window's view, which turns the main loop while it waits, so the server's handler
 * can answer in the meantime. Both server constructors install the handler, listen, then read back
 * the port that url() and origin() build on.
 */
#include "support/page_driver.hpp"

#include "support/main_loop.hpp"

namespace tavrel::test {

Result<std::string> run_js(webshell::Window& window, const std::string& body) {
    return run_js(window.web_view(), body);
}

bool painted(webshell::Window& window) {
    return run_js(window, "for (let i = 0; i < 3; ++i) await new Promise(requestAnimationFrame);")
        .has_value();
}

bool wait_for_page(webshell::Window& window, const webshell::Origin& origin) {
    // Before the commit the script below would run in the page being left.
    if (!spin_until([&] { return window.origin() == origin; })) return false;
    // A load event that has already fired does not come again, hence the look at readyState first.
    auto loaded = run_js(window, R"(
        if (document.readyState !== 'complete')
          await new Promise((done) => addEventListener('load', done, { once: true }));
        return true;)");
    return loaded && *loaded == "true";
}

PageServer::PageServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)), server_(soup_server_new(nullptr, nullptr)) {
    handle_pages();
    g_autoptr(GError) error = nullptr;
    // Port 0 lets the system pick a free one, which note_port() then reads back.
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    note_port();
}

PageServer::PageServer(Socket listening, std::map<std::string, std::string> pages)
    : pages_(std::move(pages)), server_(soup_server_new(nullptr, nullptr)) {
    handle_pages();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_new_from_fd(listening.fd, &error);
    if (socket) soup_server_listen_socket(server_, socket, SoupServerListenOptions{}, &error);
    note_port();
}

void PageServer::handle_pages() {
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
            // Looked up at each request, so a page given to serve() later is found too.
            const auto& pages = static_cast<PageServer*>(self)->pages_;
            auto page = pages.find(path);
            if (page == pages.end()) {
                soup_server_message_set_status(message, 404, nullptr);
                return;
            }
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY,
                                             page->second.data(), page->second.size());
        },
        this, nullptr);
}

void PageServer::note_port() {
    GSList* uris = soup_server_get_uris(server_);
    // Without a listening socket the list is empty and port_ stays 0.
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
    // Stops the listening before the reference goes, as the handler holds a plain pointer to this
    // object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string PageServer::url(const char* host, const std::string& path) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + path;
}

webshell::Origin PageServer::origin(const char* host) const {
    return {"http", host, static_cast<std::uint16_t>(port_)};
}

}  // namespace tavrel::test
