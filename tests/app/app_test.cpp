#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "app/hotkeys.hpp"
#include "app/modes.hpp"
#include "app/self_update.hpp"
#include "app/settings.hpp"
#include "runtime/loop.hpp"
#include "support/log_lines.hpp"
#include "update/minisign.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/X.h>
#include <X11/keysym.h>

namespace tavrel::app {
namespace {

using hotkeys::Hotkey;
using hotkeys::KeyEvent;
using runtime::Msg;
using runtime::MsgSender;

using PageEvent = std::pair<std::string, std::string>;

// The pages: records every event, and lets a test wait for them.
class Recorder : public runtime::EventSink {
  public:
    void emit(std::string_view event, std::string payload) noexcept override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, std::move(payload));
        }
        changed_.notify_all();
    }
    // Waits (bounded) until `count` events have come.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return events_.size() >= count; });
    }
    // The first `count` events, or all there are.
    std::vector<PageEvent> first(std::size_t count) {
        std::lock_guard lock(mutex_);
        return {events_.begin(), events_.begin() + std::min(count, events_.size())};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageEvent> events_;
};

// Sets an environment variable for one scope, restoring what was there.
class Env {
  public:
    // A null `value` unsets the variable for the scope. Only the pointer `name` is kept, so the
    // name must outlive the object, as a string literal does.
    Env(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Settings, PageAddressesFollowTheLinkAddress) {
    const struct {
        const char* server;
        const char* link;
        const char* pages;
    } cases[] = {
        {nullptr, "wss://api.tavrel.example", "https://api.tavrel.example"},
        {"ws://127.0.0.1:8080", "ws://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"wss://host:9443/", "wss://host:9443/", "https://host:9443/"},
        {"ws://a/x?next=wss://b", "ws://a/x?next=wss://b", "http://a/x?next=https://b"},
        {"http://plain", "http://plain", "http://plain"},
        {"\xff", "wss://api.tavrel.example", "https://api.tavrel.example"},  // not UTF-8
    };
    for (const auto& c : cases) {
        // Destroyed at the end of each iteration, so no case sees the address of the one before.
        const Env env("TAVREL_SERVER", c.server);
        EXPECT_EQ(settings::server_address(), c.link);
        EXPECT_EQ(settings::server_url(), c.pages);
    }
}

// An extra hotkey is freed with "off" or an empty value, said in one info line; one that does
// not parse is an error, and unset too.
TEST(Settings, AnExtraHotkeyIsOffEmptyOrWhatParses) {
    const struct {
        const char* value;
        std::optional<Hotkey> key;
        std::string line;  // the one line logged, "" for none
    } cases[] = {
        {nullptr, Hotkey{Mod1Mask, XK_d}, ""},
        {"ctrl+alt+d", Hotkey{ControlMask | Mod1Mask, XK_d}, ""},
        {"off", std::nullopt, "[info] TAVREL_DICTATE_HOTKEY is off: that hotkey is left unset"},
        {"", std::nullopt, "[info] TAVREL_DICTATE_HOTKEY is off: that hotkey is left unset"},
        {"alt+nosuchkey", std::nullopt,
         R"([error] the hotkey "alt+nosuchkey" (TAVREL_DICTATE_HOTKEY) does not parse: unknown key "nosuchkey")"},
    };
    for (const auto& c : cases) {
        const Env env("TAVREL_DICTATE_HOTKEY", c.value);
        const test::LogLines log;
        EXPECT_EQ(settings::hotkey("TAVREL_DICTATE_HOTKEY", "alt+d"), c.key) << c.value;
        const std::vector<std::string> lines = log.with("TAVREL_DICTATE_HOTKEY");
        EXPECT_EQ(lines,
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.value;
    }
}

// Modifiers come out in a fixed order whatever was typed, so "Alt+Control+T" becomes "Ctrl+Alt+T",
// and aliases get one spelling: win is shown as Super.
TEST(Settings, HotkeysAreWrittenForPeople) {
    const std::pair<const char*, const char*> cases[] = {
        {"alt+space", "Alt+Space"},         {"ctrl+alt+t", "Ctrl+Alt+T"},
        {"Alt+Control+T", "Ctrl+Alt+T"},    {"super+shift+F5", "Shift+Super+F5"},
        {"win+Return", "Super+Return"},     {"f9", "F9"},
        {"alt+nosuchkey", "alt+nosuchkey"},  // as typed: it does not parse
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(for_people(text), written) << text;
}

TEST(SelfUpdate, IsOffWithoutAReleaseSourceOrAFileToReplace) {
    const auto program =
        std::filesystem::temp_directory_path() / ("tavrel-self-update-" + std::to_string(getpid()));
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before updates_off looks at it.
    std::ofstream(program) << "program";
    const config::ReleaseSource source{"https://releases.example/latest.json", "key"};
    const struct {
        config::ReleaseSource releases;
        std::filesystem::path program;
        std::optional<std::string> off;
    } cases[] = {
        {source, program, std::nullopt},
        {{"", ""}, program, "this build has no release source"},
        {{source.endpoint, ""}, program, "this build has no release source"},
        // Not writable for the user (tests run as root, for whom every file is): gone will do.
        {source, "/nonexistent/tavrel", "the program's file cannot be replaced"},
    };
    // The result is the reason updates are off, and nullopt means they are on. An endpoint without
    // a key counts as no release source, just like having neither.
    for (const auto& c : cases) EXPECT_EQ(updates_off(c.releases, c.program), c.off);
    std::filesystem::remove(program);
}

// The key a build is configured with is a real one, in the form the program keeps keys in.
TEST(SelfUpdate, TheVeskSaysWhatARunFoundInTheProgramsWords) {
    const update::UpdateWords words = update_words();
    EXPECT_EQ(words.checking, "Checking for updates…");
    EXPECT_EQ(words.failed, "The update check failed: ");
    EXPECT_EQ(words.latest("0.3.2"), "Tavrel 0.3.2 is the latest");
    EXPECT_EQ(words.restarting("0.4.0"), "Tavrel 0.4.0 installed, restarting");
    EXPECT_EQ(words.ready("0.4.0"), "Tavrel 0.4.0 is ready; it restarts when the vesk is idle");
}

// The key a build is configured with is a real one, in the form the program keeps keys in.
TEST(SelfUpdate, TheConfiguredKeyIsAMinisignPublicKey) {
    const config::ReleaseSource releases = config::releases();
    if (releases.public_key.empty()) GTEST_SKIP() << "this build has no release source";
    EXPECT_TRUE(update::minisign::PublicKey::from_configured(releases.public_key));
}

// The runtime that announces the modes and says the lines, when a test starts it: the loop,
// with no server to reach and a keyboard that types nowhere, since no turn starts here.
class Modes : public testing::Test {
  protected:
    void start(std::chrono::milliseconds line_time) {
        const auto nowhere = [](auto...) -> Result<void> { return {}; };
        runtime::start_loop(
            io.get_executor(), blocking,
            {"ws://127.0.0.1:9", line_time, typing::Keyboard{nowhere, nowhere}},
            {std::make_shared<runtime::TokenStore>(), std::make_shared<runtime::ModeCell>()},
            {events, [] {}, [] {}}, channel);
        thread = std::thread([this] { io.run(); });
    }

    void TearDown() override {
        channel->close();
        work.reset();
        if (thread.joinable()) thread.join();
        blocking.join();
        io.restart();
        io.run();
    }

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        boost::asio::make_work_guard(io)};
    boost::asio::thread_pool blocking{1};  // after the context: the loop's work crosses both
    std::thread thread;
    std::shared_ptr<runtime::MsgChannel> channel = runtime::make_runtime_channel(io.get_executor());
    const MsgSender runtime{channel};
    const std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
};

TEST_F(Modes, OnlyARealChangeIsAnnouncedAndTheLineNamesTheMode) {
    const Env talk("TAVREL_HOTKEY", nullptr);
    start(std::chrono::seconds(2));
    runtime::ModeCell cell;
    set_mode(runtime, cell, turn::Mode{turn::Mode::Dictate{}});
    set_mode(runtime, cell, turn::Mode{turn::Mode::Dictate{}});
    const std::string first = new_note_id(), second = new_note_id();
    set_mode(runtime, cell, turn::Mode{turn::Mode::Record{first}});
    set_mode(runtime, cell, turn::Mode{turn::Mode::Record{second}});
    set_mode(runtime, cell, turn::Mode{turn::Mode::Normal{}});
    EXPECT_EQ(cell.get(), (turn::Mode{turn::Mode::Normal{}}));
    // Each change: the mode, an empty line, then the mode's line with the talk key.
    std::vector<std::pair<std::string, std::string>> expected;
    const std::pair<const char*, const char*> changes[] = {{"dictate", "Dictation"},
                                                           {"record", "Notes"},
                                                           {"record", "Notes"},
                                                           {"normal", "Conversation"}};
    for (const auto& [mode, name] : changes) {
        expected.emplace_back("vesk:mode", fmt::format(R"({{"mode":"{}"}})", mode));
        expected.emplace_back("vesk:line", R"({"text":""})");
        expected.emplace_back("vesk:line",
                              fmt::format(R"({{"text":"{} — press Alt+Space and speak"}})", name));
    }
    ASSERT_TRUE(events->wait_for(expected.size()));
    EXPECT_EQ(events->first(expected.size()), expected);
    // Each name stays for a while, then the runtime clears the line, the vesk being at rest.
    for (int i = 0; i < 4; ++i) {
        expected.emplace_back("vesk:state", R"({"state":"idle"})");
        expected.emplace_back("vesk:line", R"({"text":""})");
    }
    ASSERT_TRUE(events->wait_for(expected.size()));
    EXPECT_EQ(events->first(expected.size() + 1), expected);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4');  // version 4
}

// A mode key only switches the mode: its line says which key then starts, as configured.
TEST_F(Modes, TheModesLineNamesTheTalkKeyAsConfigured) {
    const Env talk("TAVREL_HOTKEY", "ctrl+alt+t");
    start(std::chrono::milliseconds(300));
    runtime::ModeCell cell;
    set_mode(runtime, cell, turn::Mode{turn::Mode::Record{new_note_id()}});
    ASSERT_TRUE(events->wait_for(3));
    EXPECT_EQ(events->first(3)[2].second, R"({"text":"Notes — press Ctrl+Alt+T and speak"})");
}

// The grabbed keys come as combinations, the portal's by their action's name: both act alike.
TEST_F(Modes, HotkeysActOnPressesOnly) {
    const Hotkey talk{Mod1Mask, XK_space}, dictate{Mod1Mask, XK_d},
        shown{Mod1Mask | ShiftMask, XK_space};
    const std::map<std::string, Hotkey, std::less<>> keys{
        {"talk", talk}, {"dictate", dictate}, {"history", shown}};
    for (const bool portal : {false, true}) {
        SCOPED_TRACE(portal ? "portal" : "grabs");
        auto mode = std::make_shared<runtime::ModeCell>();
        int history = 0;
        const HotkeyActions actions{[&] { ++history; }};
        std::function<void(std::string_view, KeyEvent)> handle;
        if (portal) {
            handle = portal_handler(mode, runtime, actions);
        } else {
            handle = [&keys, grabbed = hotkey_handler(
                                 ExtraHotkeys{shown, dictate, std::nullopt, std::nullopt}, mode,
                                 runtime, actions)](std::string_view action, KeyEvent event) {
                grabbed(keys.find(action)->second, event);
            };
        }

        handle("talk", KeyEvent::Released);
        handle("dictate", KeyEvent::Pressed);
        handle("history", KeyEvent::Pressed);
        handle("talk", KeyEvent::Pressed);

        EXPECT_EQ(mode->get(), (turn::Mode{turn::Mode::Dictate{}}));
        EXPECT_EQ(history, 1);
        std::vector<Msg> got;
        while (channel->try_receive(
            [&](boost::system::error_code, Msg m) { got.push_back(std::move(m)); })) {
        }
        // The dictate press's announcement, then the one talk press.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<runtime::loop_input::ModeChanged>(got[0].input));
        EXPECT_FALSE(got[1].gen.has_value());
        ASSERT_TRUE(turn_input(got[1]));
        EXPECT_TRUE(std::holds_alternative<turn::input::Key>(*turn_input(got[1])));
    }
}

// The keys asked of the desktop portal: those set, by action, in the portal's format.
TEST(PortalShortcuts, TheSetKeysByActionInThePortalsFormat) {
    const Env talk("TAVREL_HOTKEY", "ctrl+alt+t"), record("TAVREL_RECORD_HOTKEY", "off"),
        dictate("TAVREL_DICTATE_HOTKEY", "alt+nosuchkey");
    auto shortcuts = portal_shortcuts(extra_hotkeys());
    ASSERT_TRUE(shortcuts) << shortcuts.error().chain();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : *shortcuts) got.emplace_back(s.id, s.trigger);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"talk", "CTRL+ALT+t"}, {"history", "ALT+SHIFT+space"}, {"normal", "ALT+n"}}));
    // As the desktop's shortcut settings list them.
    EXPECT_EQ((*shortcuts)[0].description, "Talk: start or end a turn");
    EXPECT_EQ((*shortcuts)[1].description, "Open the history");
    const Env broken("TAVREL_HOTKEY", "alt+");
    EXPECT_EQ(portal_shortcuts(extra_hotkeys()).error().message(),
              R"(hotkey "alt+": empty part in "alt+")");
}

// The keys the GNOME Shell extension binds: the same keys and ids, as GNOME accelerators.
TEST(ShellKeys, TheSetKeysByActionAsGnomeAccelerators) {
    const Env talk("TAVREL_HOTKEY", "ctrl+alt+t"), record("TAVREL_RECORD_HOTKEY", "off"),
        dictate("TAVREL_DICTATE_HOTKEY", "alt+nosuchkey");
    auto keys = shell_keys(extra_hotkeys());
    ASSERT_TRUE(keys) << keys.error().chain();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& k : *keys) got.emplace_back(k.id, k.accelerator);
    EXPECT_EQ(
        got,
        (std::vector<std::pair<std::string, std::string>>{
            {"talk", "<Control><Alt>t"}, {"history", "<Alt><Shift>space"}, {"normal", "<Alt>n"}}));
    const Env broken("TAVREL_HOTKEY", "alt+");
    EXPECT_EQ(shell_keys(extra_hotkeys()).error().message(),
              R"(hotkey "alt+": empty part in "alt+")");
}

}  // namespace
}  // namespace tavrel::app
