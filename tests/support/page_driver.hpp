#pragma once

#include <map>
#include <string>

#include <libsoup/soup.h>

#include "support/page_script.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"

// Driving pages from a test: scripts run in the page as its own code would, and a loopback
// HTTP server (libsoup) for pages of other origins.
namespace tavrel::test {

// run_js (page_script.hpp) in the window's view.
Result<std::string> run_js(webshell::Window& window, const std::string& body);

// Waits for a few frames, so that what the window paints is on the screen.
bool painted(webshell::Window& window);

// Waits until the window has committed to a page of `origin` and that page has loaded.
bool wait_for_page(webshell::Window& window, const webshell::Origin& origin);

// Serves fixed pages at http://127.0.0.1:<port>/ (also reachable as localhost: another origin).
class PageServer {
  public:
    explicit PageServer(std::map<std::string, std::string> pages);  // path → HTML
    // On a listening socket the test made (a port it knew before serving on it); takes it.
    struct Socket {
        explicit Socket(int fd) : fd(fd) {}
        int fd;
    };
    PageServer(Socket listening, std::map<std::string, std::string> pages);
    ~PageServer();
    void serve(const std::string& path, std::string html) { pages_[path] = std::move(html); }
    int port() const { return port_; }
    std::string url(const char* host, const std::string& path) const;
    webshell::Origin origin(const char* host) const;

  private:
    void handle_pages();
    void note_port();

    std::map<std::string, std::string> pages_;
    SoupServer* server_;
    int port_ = 0;
};

}  // namespace tavrel::test
