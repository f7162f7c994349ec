/*
 * Checks that a page from a local HTTP server can neither take its window to the program's own
 * pages nor load them as resources. The first test puts one window per way of navigating on the
 * remote page, starts every attempt, waits once for all of them and then looks at where each
 * window stands. It ends with the program making the same move itself, which must work. The second
 * test has a single remote page try to load own pages and assets by elements and by fetch, each
 * attempt reporting one word.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "webshell/shell_fixture.hpp"

namespace tavrel::test {
namespace {

// Answers every request with a redirect to `target`.
class Redirector {
  public:
    // The request handler is given `this` as its user data, so the object has to stay at one
    // address for as long as the server can answer.
    explicit Redirector(std::string target)
        : target_(std::move(target)), server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
                soup_server_message_set_redirect(message, 302,
                                                 static_cast<Redirector*>(self)->target_.c_str());
            },
            this, nullptr);
        // Port 0 lets the system pick a free port, so the address can only be read back from the
        // server after this call.
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        g_autoptr(GSList) uris = soup_server_get_uris(server_);
        if (uris) {
            g_autofree char* uri = g_uri_to_string(static_cast<GUri*>(uris->data));
            url_ = uri;
        }
        // The list's own cleanup frees its links but not the GUri objects in them, so both are
        // freed here. Stealing the pointer leaves null behind, and the automatic cleanup then has
        // nothing to free a second time.
        g_slist_free_full(g_steal_pointer(&uris), reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~Redirector() { g_object_unref(server_); }
    const std::string& url() const { return url_; }

  private:
    std::string target_;
    SoupServer* server_;
    std::string url_;
};

// An empty body is enough: the scripts create the links, forms and frames they need.
constexpr const char* remote_page = "<!doctype html><title>remote</title><body></body>";

TEST(OwnPages, OnlyTheProgramTakesAWindowToThem) {
    PageServer server(std::map<std::string, std::string>{{"/page.html", remote_page}});
    const std::string own = own_url("reached.html");
    // Declared, like the page server, before the shell, so that the shell and its windows are gone
    // before either server stops.
    Redirector redirector(own);
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    const std::string remote = server.url("127.0.0.1", "/page.html");
    const auto remote_origin = server.origin("127.0.0.1");

    const struct {
        const char* way;
        std::string script;  // run in the remote page; OWN stands for the own page's address
    } ways[] = {
        {"location", "location.href = OWN;"},
        {"location.replace", "location.replace(OWN);"},
        {"link",
         "const a = document.createElement('a'); a.href = OWN; document.body.append(a);"
         "a.click();"},
        {"form",
         "const f = document.createElement('form'); f.action = OWN; f.method = 'get';"
         "document.body.append(f); f.submit();"},
        {"window.open", "window.open(OWN, '_self');"},
        {"refresh",
         "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
         "m.content = '0;url=' + OWN; document.head.append(m);"},
        {"redirect", "location.href = '" + redirector.url() + "';"},
        // The window showed the own page before the program took it to the remote one.
        {"history", "history.back();"},
    };
    std::vector<webshell::Window*> windows;
    for (const auto& w : ways) {
        const bool back = std::string_view(w.way) == "history";
        // The name of the way is also the window's label, so no two entries may share one: the
        // shell refuses a label already in use.
        auto* window = *shell->open(page_window(w.way, back ? own : remote));
        // For history.back() to have somewhere to go, the own page must be committed before the
        // program moves on. Without the first wait the remote page could become the window's only
        // entry, and the attempt would prove nothing.
        if (back) {
            ASSERT_TRUE(wait_for_page(*window, own_origin()));
            ASSERT_TRUE(window->navigate(remote));
        }
        ASSERT_TRUE(wait_for_page(*window, remote_origin)) << w.way;
        windows.push_back(window);
    }
    // All attempts start before any is waited for, so eight windows share one wait. Windows were
    // added in the order of `ways`, which is why one index serves both.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        ASSERT_TRUE(run_js(*windows[i], "const OWN = '" + own + "'; " + ways[i].script))
            << ways[i].way;
    }
    // Each way, had it worked, would have committed the own page within a few milliseconds.
    spin_until(
        [&] {
            // The wait ends early only if every window has moved. When the attempts are refused it
            // lasts the full two seconds, and its result is not used because the loop below checks
            // each window by itself.
            return std::ranges::all_of(windows,
                                       [](auto* w) { return w->origin() == own_origin(); });
        },
        std::chrono::seconds(2));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto origin = windows[i]->origin();
        EXPECT_EQ(origin ? origin->text() : "none", remote_origin.text()) << ways[i].way;
        // The origin alone would not show a move to another page of the same server.
        EXPECT_EQ(windows[i]->url(), remote) << ways[i].way;
    }

    // The program itself still takes a window from the remote page to its own.
    ASSERT_TRUE(windows[0]->navigate(own));
    ASSERT_TRUE(wait_for_page(*windows[0], own_origin()));
    // Script results come back as JSON text, hence the comparison with the string "true".
    EXPECT_EQ(run_js(*windows[0], "return window.reached === true;"), "true");
}

TEST(OwnPages, ARemotePageCannotLoadThemAsResources) {
    PageServer server(std::map<std::string, std::string>{{"/page.html", remote_page}});
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    auto* window = *shell->open(page_window("auth", server.url("127.0.0.1", "/page.html")));
    ASSERT_TRUE(wait_for_page(*window, server.origin("127.0.0.1")));
    const struct {
        const char* kind;
        const char* script;  // a promise of "loaded" or "blocked"; OWN is the own pages' root
    } kinds[] = {
        // A refused frame tells nothing; the own page, had it loaded, would have said so.
        {"frame", R"(new Promise((done) => {
            addEventListener('message', (e) => e.data === 'reached' && done('loaded'));
            setTimeout(() => done('blocked'), 2000);
            const f = document.createElement('iframe');
            f.src = OWN + 'reached.html'; document.body.append(f); }))"},
        {"image", R"(new Promise((done) => {
            const i = new Image(); i.onload = () => done('loaded'); i.onerror = () => done('blocked');
            i.src = OWN + 'assets/dot.svg'; }))"},
        {"script", R"(new Promise((done) => {
            const s = document.createElement('script');
            s.onload = () => done('loaded'); s.onerror = () => done('blocked');
            s.src = OWN + 'assets/reached.js'; document.head.append(s); }))"},
        {"style", R"(new Promise((done) => {
            const l = document.createElement('link'); l.rel = 'stylesheet';
            l.onload = () => done('loaded'); l.onerror = () => done('blocked');
            l.href = OWN + 'assets/check.css'; document.head.append(l); }))"},
        {"fetch", "fetch(OWN + 'index.html').then(() => 'loaded', () => 'blocked')"},
        {"opaque fetch",
         "fetch(OWN + 'index.html', { mode: 'no-cors' }).then(() => 'loaded', () => 'blocked')"},
    };
    // The kinds run one after another in the same page. A refused frame takes its whole two
    // seconds, while the others settle as soon as a load or an error is reported.
    for (const auto& k : kinds) {
        // Each script is a single expression, so it can follow `return await`. The answer is JSON,
        // so the expected word below keeps its quotes.
        auto got = run_js(*window, "const OWN = '" + own_url("") + "'; return await " + k.script);
        EXPECT_EQ(got.value_or(got.error().message()), R"("blocked")") << k.kind;
    }
    // Comparing with true makes a flag that was never set come back as false rather than as
    // undefined.
    EXPECT_EQ(run_js(*window, "return window.reachedScript === true;"), "false");
}

}  // namespace
}  // namespace tavrel::test
