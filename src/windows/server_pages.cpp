#include "windows/server_pages.hpp"

#include <glib.h>

#include <boost/url/parse.hpp>

#include "util/log.hpp"

namespace tavrel::windows {

using webshell::Shell;
using webshell::Window;

namespace {

// `server_url` followed by `path`, if that is an address.
Result<std::string> page_address(std::string_view server_url, std::string_view path) {
    std::string address = std::string(server_url) + std::string(path);
    if (auto parsed = boost::urls::parse_uri(address); !parsed) {
        return fail(parsed.error().message());
    }
    return address;
}

gboolean reload_once(gpointer view_ref) {
    if (g_autoptr(GObject) view = G_OBJECT(g_weak_ref_get(static_cast<GWeakRef*>(view_ref)))) {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
    }
    return G_SOURCE_REMOVE;
}

void free_view_ref(gpointer view_ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(view_ref));
    g_free(view_ref);
}

gboolean on_signin_load_failed(WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error,
                               gpointer retry_ms) {
    // Another navigation took this one's place: the page that replaced it loads instead.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    const auto retry = std::chrono::milliseconds(GPOINTER_TO_UINT(retry_ms));
    log::program().warn("sign-in page failed to load ({}): {}; retrying in {} s", uri,
                        error->message, std::chrono::duration<double>(retry).count());
    auto* view_ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(view_ref, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(retry.count()), reload_once, view_ref,
                       free_view_ref);
    return FALSE;  // the engine shows its error page meanwhile
}

// Runs `tick` on the main loop every `interval` until it returns false.
template <class Tick>
void every(std::chrono::milliseconds interval, Tick tick) {
    auto* owned = new Tick(std::move(tick));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
        [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))() ? TRUE : FALSE; },
        owned, [](gpointer data) { delete static_cast<Tick*>(data); });
}

}  // namespace

void show_window(Shell& shell, std::string_view server_url, std::string_view label,
                 std::string_view path, std::string_view title) {
    if (Window* window = shell.window(label)) {
        window->show();
        window->focus();
        return;
    }
    auto address = page_address(server_url, path);
    if (!address) {
        log::program().error("{} url: {}", label, address.error().chain());
        return;
    }
    log::program().info("opening the {} window at {}", label, *address);
    auto opened = shell.open({.label = std::string(label),
                              .url = *address,
                              .title = std::string(title),
                              .width = 560,
                              .height = 820});
    if (!opened) log::program().error("opening the {} window: {}", label, opened.error().chain());
}

std::string_view page_path(Page page) {
    return page == Page::Connect ? "/connect" : "/pending/page";
}

Result<void> show_pages(Shell& shell, std::string_view server_url, Page page,
                        std::string_view title) {
    auto address = page_address(server_url, page_path(page));
    if (!address) return std::unexpected(address.error());
    Window* window = shell.window("pages");
    if (!window) {
        log::program().info("opening the pages window at {}", *address);
        auto opened = shell.open({.label = "pages",
                                  .url = *address,
                                  .title = std::string(title),
                                  .width = 480,
                                  .height = 640,
                                  .centred = true});
        if (!opened) return std::unexpected(opened.error());
        return {};
    }
    // The connect page keeps what the user has begun there.
    const std::string current = window->url();  // the parsed view points into it
    const auto shown = boost::urls::parse_uri(current);
    const bool on_connect = shown && shown->encoded_path() == page_path(Page::Connect);
    if (page != Page::Connect || !on_connect) {
        if (auto moved = window->navigate(*address); !moved) return moved;
    }
    window->show();
    window->focus();
    return {};
}

Result<Window*> open_signin_window(Shell& shell, std::string_view server_url,
                                   std::string_view title, std::chrono::milliseconds retry) {
    auto address = page_address(server_url, "/signin");
    if (!address) {
        return fail(fmt::format("the sign-in address {}/signin", server_url), address.error());
    }
    auto opened = shell.open({.label = std::string(signin_label),
                              .url = *address,
                              .title = std::string(title),
                              .width = 420,
                              .height = 640,
                              .centred = true,
                              .resizable = false,
                              .always_on_top = true,
                              .visible = false});
    if (!opened) return opened;
    g_signal_connect((*opened)->web_view(), "load-failed", G_CALLBACK(on_signin_load_failed),
                     GUINT_TO_POINTER(static_cast<guint>(retry.count())));
    return opened;
}

void show_signin(Shell& shell) {
    log::program().info("showing sign-in window");
    if (Window* window = shell.window(signin_label)) {
        window->show();
        window->focus();
    }
}

void hide_signin(Shell& shell) {
    if (Window* window = shell.window(signin_label)) window->hide();
}

void start_no_session_check(Shell& shell, std::function<bool()> signed_in) {
    every(std::chrono::seconds(8), [&shell, signed_in = std::move(signed_in)] {
        if (!signed_in()) {
            log::program().info("no session after start; showing sign-in");
            show_signin(shell);
        }
        return false;  // once
    });
}

void start_signin_watcher(Shell& shell) {
    every(std::chrono::milliseconds(500), [&shell, last = std::string()]() mutable {
        Window* window = shell.window(signin_label);
        if (window == nullptr) return true;
        const std::string address = without_query(window->url());
        if (!address.empty() && address != last) {
            log::program().info("auth window at {}", address);
            last = address;
        }
        return true;
    });
}

std::string without_query(std::string_view address) {
    return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace tavrel::windows
