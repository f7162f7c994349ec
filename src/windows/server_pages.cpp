#include "windows/server_pages.hpp"

#include <glib.h>

#include <utility>

#include <boost/url/parse.hpp>

#include "util/log.hpp"
#include "windows/local_server_probe.hpp"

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

// What the view of a server page's window (sign-in, pages) carries for as long as it lives.
struct ServerPage {
    std::string address;
    std::string server;  // the server's address, as the page shown while it is away names it
    const char* what;    // the page, for the log: "sign-in page"
    const char* window;  // its window, for the log: "sign-in window"
    std::chrono::milliseconds retry;
    // Set once its hidden window has let the page go: the view shows no page and has no web
    // process until the window shows again, which loads `address` (or another page).
    bool released = false;
    unsigned releases = 0;  // a retry set before the last release is not made
    std::string started{};  // the address of the load under way
    unsigned loads = 0;     // loads started: a probe's answer is for the load it followed only
};

constexpr const char* server_page_key = "tavrel-server-page";

ServerPage* server_page(WebKitWebView* view) {
    return static_cast<ServerPage*>(g_object_get_data(G_OBJECT(view), server_page_key));
}

// Shown in place of the engine's error page while the server cannot be reached. No script: it
// is shown at the server's address, so it gets the page bridge of the server's pages.
// `local`: the local server answers, and the page says how to use it.
std::string unreachable_page(const ServerPage& page, bool local) {
    g_autofree char* server = g_markup_escape_text(page.server.c_str(), -1);
    const std::string way_out =
        local ? fmt::format(
                    "<p>A Tavrel local server answers on this computer. To use it, start "
                    "Tavrel with <code>TAVREL_SERVER={}</code></p>",
                    local_server_address)
              : std::string();
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">"
        "<style>body{{font:15px/1.5 sans-serif;margin:48px 32px;color:#333}}</style></head>"
        "<body><p>Can't reach the Tavrel server at {}; trying again every {:g} seconds</p>{}"
        "</body></html>",
        server, std::chrono::duration<double>(page.retry).count(), way_out);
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
    const ServerPage* page = server_page(view);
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

// Says so in the view, and loads `uri` again once, later.
void show_unreachable(WebKitWebView* view, const ServerPage& page, const std::string& uri,
                      bool local) {
    auto* retry = new Retry{.view = {}, .address = uri, .releases = page.releases};
    g_weak_ref_init(&retry->view, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(page.retry.count()), reload_once,
                       retry, free_retry);
    // Shown at the failed address, so that the reload loads that address again.
    webkit_web_view_load_alternate_html(view, unreachable_page(page, local).c_str(), uri.c_str(),
                                        nullptr);
}

// Logs the failure; then, once it is known whether the local server answers instead (unless
// the server is on this computer already), says so in the view and retries later.
void retry_later(WebKitWebView* view, const ServerPage& page, const char* uri, const char* why) {
    log::program().warn("{} failed to load ({}): {}; retrying in {} s", page.what, uri, why,
                        std::chrono::duration<double>(page.retry).count());
    if (on_this_computer(page.server)) {
        show_unreachable(view, page, uri, false);
        return;
    }
    auto* view_ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(view_ref, view);
    probe_local_server([view_ref, failed = std::string(uri), loads = page.loads,
                        releases = page.releases](bool local) {
        g_autoptr(GObject) object = G_OBJECT(g_weak_ref_get(view_ref));
        g_weak_ref_clear(view_ref);
        g_free(view_ref);
        if (!object) return;
        const ServerPage* page = server_page(WEBKIT_WEB_VIEW(object));
        // Another load has begun since, or the page was let go: that decides what shows.
        if (page->released || page->releases != releases || page->loads != loads) return;
        show_unreachable(WEBKIT_WEB_VIEW(object), *page, failed, local);
    });
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error,
                        gpointer data) {
    // Another navigation took this one's place: the page that replaced it loads instead.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    const auto* page = static_cast<const ServerPage*>(data);
    if (page->released) return FALSE;  // ended by the release itself
    retry_later(view, *page, uri, error->message);
    return TRUE;
}

// A page the server answered, in the log: what the window shows, and when it has loaded. The
// program's own page shown in its place while the server is away has no HTTP status.
void log_shown(WebKitWebView* view, const ServerPage& page, std::string_view shown) {
    WebKitWebResource* main = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status != 0) {
        log::program().info("{} shows {} (HTTP {})", page.what, without_query(shown), status);
    }
}

// The engine refuses ports it deems unsafe (X11's 6000, 10080, …) without a failure: the load
// ends on a blank page instead.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<ServerPage*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view shown = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
        page->started = shown;
        ++page->loads;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || page->released) return;
    if (shown != "about:blank") {
        log_shown(view, *page, shown);
        return;
    }
    if (page->started.empty() || page->started == shown) return;
    const std::string refused = std::exchange(page->started, std::string());
    retry_later(view, *page, refused.c_str(), "the web engine does not connect to its port");
}

// From now on the view's failed loads show the unreachable page and are retried.
void retry_failed_loads(WebKitWebView* view, ServerPage page) {
    auto* owned = new ServerPage(std::move(page));
    g_object_set_data_full(G_OBJECT(view), server_page_key, owned,
                           [](gpointer page) { delete static_cast<ServerPage*>(page); });
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), owned);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), owned);
}

// Ends a hidden window's page's web process, which would otherwise stay for the whole session.
// The engine gives each view a process of its own, so no other window's page goes with it.
gboolean release_page(gpointer view_ref) {
    g_autoptr(GObject) object = G_OBJECT(g_weak_ref_get(static_cast<GWeakRef*>(view_ref)));
    if (!object) return G_SOURCE_REMOVE;
    auto* view = WEBKIT_WEB_VIEW(object);
    ServerPage* page = server_page(view);
    if (!page || page->released ||
        gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))))
        return G_SOURCE_REMOVE;
    page->released = true;
    ++page->releases;
    webkit_web_view_terminate_web_process(view);
    log::program().info("{} hidden: its page is closed until the window shows again", page->window);
    return G_SOURCE_REMOVE;
}

void free_view_ref(gpointer view_ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(view_ref));
    g_free(view_ref);
}

// Later, once a page that asked for the hiding has had its answer; a show before then keeps the
// page. A timeout rather than an idle source, which a busy main loop can put off for good.
void release_later(WebKitWebView* view) {
    auto* view_ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(view_ref, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, release_page, view_ref, free_view_ref);
}

// The window manager's close (its title-bar button) hides the window and lets its page go: the
// next need shows it again, where a destroyed one would be gone.
void hide_when_closed(Window& window) {
    g_signal_connect(window.gtk(), "delete-event",
                     G_CALLBACK(+[](GtkWidget* toplevel, GdkEvent*, WebKitWebView* view) {
                         gtk_widget_hide(toplevel);
                         release_later(view);
                         return TRUE;
                     }),
                     window.web_view());
}

// The window's title follows its page's, as the user goes from one of the server's tabs to
// another; a page without a title shows the program's own.
void follow_page_title(Window& window, std::string_view own_title) {
    g_signal_connect_data(
        window.web_view(), "notify::title",
        G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, std::string* own) {
            GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
            if (!GTK_IS_WINDOW(toplevel)) return;
            const char* title = webkit_web_view_get_title(view);
            gtk_window_set_title(GTK_WINDOW(toplevel), title && *title ? title : own->c_str());
        }),
        new std::string(own_title),
        [](gpointer own, GClosure*) { delete static_cast<std::string*>(own); }, GConnectFlags{});
}

// For a window about to show again: whether hiding it let its page go, so that the caller must
// load a page in it. From then on its failed loads are shown and retried again.
bool take_back(Window& window) {
    ServerPage* page = server_page(window.web_view());
    return page && std::exchange(page->released, false);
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
    if (!opened) {
        log::program().error("opening the {} window: {}", label, opened.error().chain());
        return;
    }
    follow_page_title(**opened, title);
}

std::string_view page_path(Page page) {
    return page == Page::Connect ? "/connect" : "/pending/page";
}

Result<void> show_pages(Shell& shell, std::string_view server_url, Page page,
                        std::string_view title, std::chrono::milliseconds retry) {
    auto address = page_address(server_url, page_path(page));
    if (!address) return std::unexpected(address.error());
    Window* window = shell.window(pages_label);
    if (!window) {
        log::program().info("opening the pages window at {}", *address);
        auto opened = shell.open({.label = std::string(pages_label),
                                  .url = *address,
                                  .title = std::string(title),
                                  .width = 480,
                                  .height = 640,
                                  .centred = true});
        if (!opened) return std::unexpected(opened.error());
        retry_failed_loads((*opened)->web_view(), {.address = *address,
                                                   .server = std::string(server_url),
                                                   .what = "pages window",
                                                   .window = "pages window",
                                                   .retry = retry});
        hide_when_closed(**opened);
        follow_page_title(**opened, title);
        return {};
    }
    // The connect page keeps what the user has begun there, unless closing the window let it go.
    const bool released = take_back(*window);
    const std::string current = window->url();  // the parsed view points into it
    const auto shown = boost::urls::parse_uri(current);
    const bool on_connect = shown && shown->encoded_path() == page_path(Page::Connect);
    if (released || page != Page::Connect || !on_connect) {
        log::program().info("showing the pages window at {}", *address);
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
    retry_failed_loads((*opened)->web_view(), {.address = *address,
                                               .server = std::string(server_url),
                                               .what = "sign-in page",
                                               .window = "sign-in window",
                                               .retry = retry});
    hide_when_closed(**opened);
    shell.keep_builder(std::string(signin_label),
                       [&shell, server = std::string(server_url), title = std::string(title),
                        retry] { return open_signin_window(shell, server, title, retry); });
    return opened;
}

void show_signin(Shell& shell) {
    log::program().info("showing sign-in window");
    auto window = shell.window_or_build(signin_label);
    if (!window) {
        log::program().error("building the sign-in window again: {}", window.error().chain());
        return;
    }
    if (take_back(**window)) {
        const ServerPage* page = server_page((*window)->web_view());
        if (auto loaded = (*window)->navigate(page->address); !loaded) {
            log::program().error("loading the sign-in page: {}", loaded.error().chain());
        }
    }
    (*window)->show();
    (*window)->focus();
}

void hide_signin(Shell& shell) {
    Window* window = shell.window(signin_label);
    if (!window) return;
    window->hide();
    release_later(window->web_view());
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
