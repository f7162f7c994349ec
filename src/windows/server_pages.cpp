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

// What the sign-in window's view carries, from open_signin_window on, for as long as it lives.
struct SignInPage {
    std::string address;
    std::chrono::milliseconds retry;
    // Set once hide_signin has let the page go: the view shows no page and has no web process
    // until the window shows again, which loads `address`.
    bool released = false;
    unsigned releases = 0;  // a retry set before the last release is not made
};

constexpr const char* signin_page_key = "tavrel-signin-page";

SignInPage* signin_page(WebKitWebView* view) {
    return static_cast<SignInPage*>(g_object_get_data(G_OBJECT(view), signin_page_key));
}

struct Retry {
    GWeakRef view;
    std::string address;  // the address that failed
    unsigned releases;
};

gboolean reload_once(gpointer data) {
    auto* retry = static_cast<Retry*>(data);
    g_autoptr(GObject) object = G_OBJECT(g_weak_ref_get(&retry->view));
    if (!object) return G_SOURCE_REMOVE;
    auto* view = WEBKIT_WEB_VIEW(object);
    const SignInPage* page = signin_page(view);
    if (page->released || page->releases != retry->releases) return G_SOURCE_REMOVE;
    // Once its process was ended, a view that has shown nothing since has nothing to reload.
    const char* shown = webkit_web_view_get_uri(view);
    if (page->releases > 0 && (!shown || !*shown)) {
        webkit_web_view_load_uri(view, retry->address.c_str());
    } else {
        webkit_web_view_reload(view);
    }
    return G_SOURCE_REMOVE;
}

void free_retry(gpointer data) {
    auto* retry = static_cast<Retry*>(data);
    g_weak_ref_clear(&retry->view);
    delete retry;
}

gboolean on_signin_load_failed(WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error,
                               gpointer data) {
    // Another navigation took this one's place: the page that replaced it loads instead.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    const auto* page = static_cast<const SignInPage*>(data);
    if (page->released) return FALSE;  // ended by the release itself
    log::program().warn("sign-in page failed to load ({}): {}; retrying in {} s", uri,
                        error->message, std::chrono::duration<double>(page->retry).count());
    auto* retry = new Retry{.view = {}, .address = uri, .releases = page->releases};
    g_weak_ref_init(&retry->view, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(page->retry.count()), reload_once,
                       retry, free_retry);
    return FALSE;  // the engine shows its error page meanwhile
}

// Ends the hidden sign-in page's web process, which would otherwise stay for the whole session.
// The engine gives each view a process of its own, so no other window's page goes with it.
gboolean release_signin_page(gpointer view_ref) {
    g_autoptr(GObject) object = G_OBJECT(g_weak_ref_get(static_cast<GWeakRef*>(view_ref)));
    if (!object) return G_SOURCE_REMOVE;
    auto* view = WEBKIT_WEB_VIEW(object);
    SignInPage* page = signin_page(view);
    if (!page || page->released ||
        gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))))
        return G_SOURCE_REMOVE;
    page->released = true;
    ++page->releases;
    webkit_web_view_terminate_web_process(view);
    log::program().info("sign-in window hidden: its page is closed until the window shows again");
    return G_SOURCE_REMOVE;
}

void free_view_ref(gpointer view_ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(view_ref));
    g_free(view_ref);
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
    WebKitWebView* view = (*opened)->web_view();
    auto* page = new SignInPage{.address = *address, .retry = retry};
    g_object_set_data_full(G_OBJECT(view), signin_page_key, page,
                           [](gpointer page) { delete static_cast<SignInPage*>(page); });
    g_signal_connect(view, "load-failed", G_CALLBACK(on_signin_load_failed), page);
    return opened;
}

void show_signin(Shell& shell) {
    log::program().info("showing sign-in window");
    if (Window* window = shell.window(signin_label)) {
        if (SignInPage* page = signin_page(window->web_view()); page && page->released) {
            page->released = false;
            if (auto loaded = window->navigate(page->address); !loaded) {
                log::program().error("loading the sign-in page: {}", loaded.error().chain());
            }
        }
        window->show();
        window->focus();
    }
}

void hide_signin(Shell& shell) {
    Window* window = shell.window(signin_label);
    if (!window) return;
    window->hide();
    // Later, once the page that asked has had its answer; a show before then keeps the page. A
    // timeout rather than an idle source, which a busy main loop can put off for good.
    auto* view_ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(view_ref, window->web_view());
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, release_signin_page, view_ref, free_view_ref);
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
