/*
 * Drives the program's page commands and its tray menu, with the test standing in for both the
 * pages and the runtime. A command goes in as JSON text through the shell's dispatch, under a
 * window label and an origin, and its reply comes back as the JSON text a page would get. What the
 * handlers hand to the runtime waits in a channel that the test drains by hand, so no event loop
 * runs. The menu tests need none of that fixture: one looks at the list of items, the other builds
 * the GTK menu against a temporary configuration directory.
 */
#include "app/commands.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "app/autostart.hpp"
#include "app/resources.hpp"
#include "app/tray_menu.hpp"
#include "support/display_fixture.hpp"
#include "webshell/bridge.hpp"
#include "windows/server_pages.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {
namespace {

using runtime::Msg;
using runtime::MsgChannel;
using runtime::MsgSender;
using webshell::Caller;
using webshell::Origin;
using webshell::Shell;
using windows::pages_label;
using windows::signin_label;
using windows::vesk_label;
namespace bridge = webshell::bridge;

Origin app_origin() {
    return own_pages().origin();
}

// What the commands emit for the pages.
struct Recorder : runtime::EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    // Being noexcept, a failed allocation here ends the test program instead of reaching the
    // command that emitted.
    void emit(std::string_view event, std::string payload) noexcept override {
        events.emplace_back(event, std::move(payload));
    }
};

// The page commands as pages reach them: through the shell's dispatch with its access check.
class AppCommands : public testing::Test {
  protected:
    // The page opener is replaced by one that notes the name and succeeds, so show_pages can be
    // tested without opening a window. It captures the fixture, which therefore has to outlive any
    // dispatch.
    void SetUp() override {
        auto created = Shell::create({});
        ASSERT_TRUE(created.has_value()) << created.error().chain();
        shell = std::move(*created);
        add_app_commands(*shell, events, app, [this](std::string_view page) -> Result<void> {
            pages.emplace_back(page);
            return {};
        });
    }

    // The origin defaults to the program's own pages, so a test names one only when the caller is
    // a page from elsewhere. `args` must be valid JSON, since the parse throws otherwise; a
    // refused or failed command does not throw but shows in the returned text.
    std::string call(std::string_view command, std::string_view window, std::string_view args,
                     std::optional<Origin> origin = app_origin()) {
        return bridge::reply(
            shell->commands().dispatch(command, Caller{window, origin}, boost::json::parse(args)));
    }

    // Empties the channel, so a second call returns only what was sent in between. try_receive
    // runs its handler on the spot when a message is waiting and returns false when none is, which
    // ends the loop without running `io`.
    std::vector<Msg> received() {
        std::vector<Msg> got;
        while (channel->try_receive(
            [&](boost::system::error_code, Msg m) { got.push_back(std::move(m)); })) {
        }
        return got;
    }

    // What the commands asked the vesk's line to say; takes everything the runtime was sent.
    std::vector<std::string> said() {
        std::vector<std::string> texts;
        for (const Msg& m : received()) {
            // A message need not carry an input for a turn; the pointer is null then, and the
            // message is passed over like any input other than Say.
            const turn::Input* in = turn_input(m);
            if (const auto* say = in ? std::get_if<turn::input::Say>(in) : nullptr) {
                texts.push_back(say->text);
            }
        }
        return texts;
    }

    // The order of these members matters: the channel is built on the executor of `io`, and `app`
    // holds a sender to the channel, so `io` has to be constructed first and destroyed last.
    boost::asio::io_context io;
    std::shared_ptr<MsgChannel> channel = runtime::make_runtime_channel(io.get_executor());
    AppState app{MsgSender(channel)};
    std::unique_ptr<Shell> shell;
    Recorder events;
    std::vector<std::string> pages;
};

// The whole reply of a command that succeeded and has no value to give. Comparing with it for
// inequality therefore shows that a call did not succeed, whatever the error text.
constexpr const char* null = R"({"ok":true,"value":null})";

// Which window at which origin may call which command, as the shell checks it before any
// handler runs.
TEST_F(AppCommands, AccessFollowsTheProgramsTable) {
    // Written out instead of taken from app_origin(), so that the table does not move along with
    // the function the other tests rely on.
    const Origin own{"tavrel", "localhost", 0};
    const auto at = [](const char* address) { return *webshell::origin_of(address); };
    const struct {
        const char* command;
        std::string_view window;
        Origin origin;
        bool allowed;
    } cases[] = {
        {"vesk_at", vesk_label, own, true},
        {"listen", vesk_label, own, true},
        {"show_pages", vesk_label, own, true},
        {"show_pages", pages_label, own, false},
        {"vesk_at", vesk_label, at("http://127.0.0.1:8080/"), false},
        {"vesk_audio_lost", vesk_label, own, true},
        {"vesk_audio_lost", signin_label, at("http://127.0.0.1:8080/signin"), false},
        {"vesk_menu", vesk_label, own, true},
        {"vesk_menu", vesk_label, at("http://127.0.0.1:8080/"), false},
        {"vesk_menu", pages_label, own, false},
        {"vesk_menu", "history", at("http://localhost:8080/history/page"), false},
        {"listen", signin_label, at("http://127.0.0.1:8080/"), false},
        {"set_token", signin_label, at("http://127.0.0.1:8080/signin"), true},
        {"set_token", signin_label, at("http://localhost:8080/signin"), true},
        {"set_token", pages_label, at("https://api.tavrel.example/connect"), true},
        {"set_token", pages_label, at("https://cloud.tavrel.example/connect"), true},
        {"set_token", signin_label, own, true},
        {"set_token", signin_label, at("http://127.0.0.1:8081/signin"), false},
        {"set_token", signin_label, at("http://api.tavrel.example/signin"), false},
        {"set_token", signin_label, at("https://other.example/signin"), false},
        {"set_token", vesk_label, own, false},
        {"set_token", "history", at("http://127.0.0.1:8080/"), false},
        {"gate_resolved", pages_label, at("http://localhost:8080/pending/page"), true},
        {"gate_resolved", signin_label, at("http://localhost:8080/pending/page"), false},
        {"anything", "notes", at("http://localhost:8080/notes/page"), false},
    };
    for (const auto& c : cases) {
        // Asks for the verdict alone, without dispatching, so names without a handler such as
        // "anything" can stand in the table too.
        EXPECT_EQ(shell->commands().allowed(c.command, Caller{c.window, c.origin}), c.allowed)
            << c.command << " from " << c.window << " at " << c.origin.text();
    }
}

TEST_F(AppCommands, PlaybackAndGateReportsReachTheRuntime) {
    EXPECT_EQ(call("playback_done", vesk_label, R"({"gen":3})"), null);
    EXPECT_EQ(call("gate_resolved", pages_label, R"({"line":"Send the mail?"})",
                   webshell::origin_of("http://127.0.0.1:8080/pending/page")),
              null);
    EXPECT_EQ(call("gate_resolved", pages_label, R"({"line":null})", app_origin()), null);
    EXPECT_EQ(call("gate_resolved", pages_label, R"({})", app_origin()), null);
    // The messages come out in the order of the calls: one playback report with its generation,
    // then three gate reports. A null line and a missing one must both arrive as no line.
    const auto got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].gen, 3u);
    EXPECT_TRUE(std::holds_alternative<turn::input::PlaybackDone>(*turn_input(got[0])));
    EXPECT_EQ(got[1].gen, std::nullopt);
    EXPECT_EQ(std::get<turn::input::Gate>(*turn_input(got[1])).line, "Send the mail?");
    EXPECT_EQ(std::get<turn::input::Gate>(*turn_input(got[2])).line, std::nullopt);
    EXPECT_EQ(std::get<turn::input::Gate>(*turn_input(got[3])).line, std::nullopt);
}

TEST_F(AppCommands, AFullRuntimeChannelDropsTheReportButThePageGetsNull) {
    // Fills the channel to the brim, so the report that follows finds no room. The count
    // afterwards is still the capacity, which shows that the report was dropped and did not wait.
    for (std::size_t i = 0; i < runtime::runtime_channel_capacity; ++i)
        app.runtime.offer(Msg{i, turn::input::Key{}});
    EXPECT_EQ(call("playback_done", vesk_label, R"({"gen":7})"), null);
    EXPECT_EQ(received().size(), runtime::runtime_channel_capacity);
}

TEST_F(AppCommands, TheSessionTokenIsSetAndClearedFromTheSignInPages) {
    const auto signin = webshell::origin_of("http://localhost:8080/signin");
    EXPECT_EQ(call("set_token", signin_label, R"({"token":""})", signin), null);
    EXPECT_EQ(app.token->get(), "");  // the empty text is a session too
    EXPECT_EQ(call("clear_token", signin_label, "{}", signin), null);
    EXPECT_EQ(app.token->get(), std::nullopt);
    // A server on a host of its own may not hand over a token.
    EXPECT_NE(call("set_token", signin_label, R"({"token":"t"})",
                   webshell::origin_of("https://elsewhere.example/")),
              null);
    EXPECT_EQ(app.token->get(), std::nullopt);
}

// A token that no request could carry in its header is refused at once, and the session the
// store had stays; the page's promise rejects with the reason.
TEST_F(AppCommands, ATokenWithALineBreakIsRefusedAndTheStoreKeepsItsToken) {
    const auto signin = webshell::origin_of("http://localhost:8080/signin");
    ASSERT_EQ(call("set_token", signin_label, R"({"token":"good"})", signin), null);
    // Discards the line that the successful sign-in just sent; otherwise the check after the loop
    // would find it and take it for the answer to a refused token.
    said();
    // These are raw strings, so the backslash escapes reach the JSON parser as typed, and only
    // parsing turns them into real carriage returns and line feeds.
    for (const char* token : {R"("bad\rtoken")", R"("bad\ntoken")", R"("\r\n")"}) {
        EXPECT_EQ(
            call("set_token", signin_label, std::string(R"({"token":)") + token + "}", signin),
            R"({"ok":false,"error":"the session token is not a valid header value"})")
            << token;
        EXPECT_EQ(app.token->get(), "good") << token;
    }
    EXPECT_TRUE(said().empty()) << "a refused token is no sign-in";
    EXPECT_EQ(call("clear_token", signin_label, "{}", signin), null);
    EXPECT_EQ(call("set_token", signin_label, R"({"token":"bad\r"})", signin),
              R"({"ok":false,"error":"the session token is not a valid header value"})");
    EXPECT_EQ(app.token->get(), std::nullopt);  // no session before, none after
}

TEST_F(AppCommands, SigningInSaysHowToStartWithTheTalkKeyAsConfigured) {
    const auto signin = webshell::origin_of("http://localhost:8080/signin");
    // A null hotkey means the variable is unset, which must give the built-in Alt+Space.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "Ready — press Alt+Space and speak"},
        {"ctrl+alt+t", "Ready — press Ctrl+Alt+T and speak"},
    };
    for (const auto& [hotkey, line] : cases) {
        hotkey ? setenv("TAVREL_HOTKEY", hotkey, 1) : unsetenv("TAVREL_HOTKEY");
        events.events.clear();
        EXPECT_EQ(call("set_token", signin_label, R"({"token":"t"})", signin), null);
        // Comparing the whole list also proves that signing in says exactly one line; draining it
        // leaves the channel empty for the next case.
        EXPECT_EQ(said(), std::vector<std::string>{line});
    }
    unsetenv("TAVREL_HOTKEY");
    events.events.clear();
    // Signing out is silent: it neither emits an event to the pages nor gives the vesk a line to
    // say.
    EXPECT_EQ(call("clear_token", signin_label, "{}", signin), null);
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(said().empty());
}

TEST_F(AppCommands, TheVeskPageReportsWhereItIsAndOpensPages) {
    EXPECT_EQ(call("vesk_at", vesk_label, R"({"x":10.5,"y":20,"r":-1})"), null);
    // The radius of -1 is stored as reported, not rejected or clamped; over_sphere counts no
    // pointer as over the vesk while r is not positive.
    EXPECT_EQ(*app.sphere, (windows::Sphere{10.5, 20, -1}));
    EXPECT_EQ(call("show_pages", vesk_label, R"({"page":"pending"})"), null);
    EXPECT_EQ(pages, std::vector<std::string>{"pending"});
    EXPECT_EQ(
        call("show_pages", vesk_label, R"({"page":"elsewhere"})"),
        R"({"ok":false,"error":"command \"show_pages\": argument \"page\" must be one of \"connect\", \"pending\""})");
    // Only the vesk window opens pages.
    EXPECT_NE(call("show_pages", pages_label, R"({"page":"connect"})"), null);
    // Still the one page from the first call: neither the unknown page name nor the call from the
    // wrong window got as far as the opener.
    EXPECT_EQ(pages.size(), 1u);
}

TEST(ProgramMenu, ShowsTheVersionStartAtLoginAndQuit) {
    const auto items = menu_items("0.3.2");
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0], (tray::TrayItem{"version", "Tavrel 0.3.2", false}));
    EXPECT_EQ(items[6], (tray::TrayItem{"autostart", "Start at login", true, true}));
    EXPECT_EQ(items[7], (tray::TrayItem{"quit", "Quit Tavrel", true}));
}

// The program's menu: "Start at login" is chosen like any item, and shows whether the user's
// autostart entry is there whenever the menu opens.
TEST(ProgramMenu, StartAtLoginShowsWhetherTheEntryIsThere) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The process id keeps test programs running at the same time out of each other's directory.
    const auto home = std::filesystem::temp_directory_path() /
                      ("tavrel-program-menu-" + std::to_string(getpid()));
    // Set before the menu is built, so that the autostart entry is looked up and written under
    // this directory and the user's own is left alone.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    int toggled = 0;
    const tray::Menu menu = program_menu({.check_for_updates = [] {},
                                          .show_history = [] {},
                                          .show_notes = [] {},
                                          .toggle_start_at_login = [&] { ++toggled; },
                                          .quit = [] {}});
    GtkCheckMenuItem* item = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu.gtk()));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_CHECK_MENU_ITEM(c->data)) item = GTK_CHECK_MENU_ITEM(c->data);
    }
    // Frees only the list, which the caller owns; the items in it belong to the menu, so `item`
    // stays valid.
    g_list_free(children);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "Start at login");
    EXPECT_FALSE(gtk_check_menu_item_get_active(item));

    ASSERT_TRUE(set_start_at_login(true, {"/usr/bin/tavrel", {}}));
    // Emits the signal by hand, so the item rereads the entry without the menu having to appear on
    // the screen.
    g_signal_emit_by_name(menu.gtk(), "show");
    EXPECT_TRUE(gtk_check_menu_item_get_active(item));
    EXPECT_EQ(toggled, 0);  // showing the state is not choosing the item
    // Activating a check item makes GTK flip its mark. The callback here only counts and leaves
    // the entry in place, so the mark has to end up set again to match it.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(toggled, 1);
    EXPECT_TRUE(gtk_check_menu_item_get_active(item));  // the entry is still there

    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tavrel::app
