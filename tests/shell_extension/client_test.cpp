// The client, its context reader and its typing against Tavrel's real extension in a headless
// GNOME Shell, which is told to trust this test program.
#include "shell_extension/client.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "seam/shell_extension.hpp"
#include "support/entry.hpp"
#include "support/gnome_shell.hpp"
#include "support/main_loop.hpp"
#include "support/process.hpp"
#include "typing/shell_extension.hpp"
#include "util/session_bus.hpp"

namespace tavrel::shell_extension {
namespace {

const Service service{"example.tavrel.desktop.Shell", "/example/tavrel/desktop/Shell",
                      "example.tavrel.desktop.Shell1"};
constexpr unsigned alt = 0xffe9, space = 0x20;

std::filesystem::path this_program() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

TEST(ShellExtensionName, IsOwnedWhileTheExtensionIsEnabled) {
    const struct {
        const char* name;
        bool extension;
        bool owned;
    } cases[] = {
        {"with the extension", true, true},
        {"without it", false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::filesystem::path> extensions;
        if (c.extension) extensions.emplace_back(TAVREL_GNOME_EXTENSION);
        auto gnome = test::HeadlessGnome::start(extensions, this_program());
        ASSERT_TRUE(gnome) << gnome.error().chain();
        EXPECT_EQ(name_owned(service.name), c.owned) << c.name;
    }
}

class ShellExtensionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = test::HeadlessGnome::start({TAVREL_GNOME_EXTENSION}, this_program());
        ASSERT_TRUE(started) << started.error().chain();
        gnome = started->release();
    }
    static void TearDownTestSuite() {
        delete gnome;
        gnome = nullptr;
    }

    static std::unique_ptr<Client> connect() {
        auto client = Client::connect(service);
        EXPECT_TRUE(client) << client.error().chain();
        return client ? std::move(*client) : nullptr;
    }

    static inline test::HeadlessGnome* gnome = nullptr;
};

// The app is the app id, else the WM class; the selection by the rules every reader follows.
TEST_F(ShellExtensionTest, TheContextNamesTheFocusedWindowAndThePrimarySelection) {
    auto client = connect();
    ASSERT_TRUE(client);
    test::EntryWindow entry(test::Backend::Wayland, "context wörds");
    ASSERT_TRUE(test::spin_until([&] {
        const auto focused = client->focused_window();
        return focused && focused->title == "context wörds";
    }));
    const struct {
        const char* name;
        const char* selection;  // as the Shell's script sets it
        std::string clipboard;  // what the context then says
    } cases[] = {
        {"a selection", "'chosen wörds'", "chosen wörds"},
        {"whitespace alone", "' ' + String.fromCharCode(10, 9) + ' '", ""},
        {"a long selection", "'x'.repeat(20005)", std::string(20'000, 'x')},
    };
    for (const auto& c : cases) {
        // What a client sets as the primary selection the Shell holds: set here through the Shell.
        const auto set = gnome->eval(std::string("imports.gi.St.Clipboard.get_default().set_text("
                                                 "imports.gi.St.ClipboardType.PRIMARY, ") +
                                     c.selection + ")");
        ASSERT_TRUE(set) << c.name << ": " << set.error().chain();
        seam::Seam expected;
        expected.app = "entry_window";
        expected.title = "context wörds";
        expected.clipboard = c.clipboard;
        EXPECT_EQ(seam::read_shell_extension(*client), expected) << c.name;
    }
}

// A program other than the one the extension trusts is refused, and its context left empty.
TEST_F(ShellExtensionTest, ARefusalLeavesTheContextEmpty) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(gnome->set("org.gnome.shell.extensions.tavrel", "program", "'/nonexistent'"));
    EXPECT_TRUE(test::spin_until([&] { return !client->focused_window(); }));
    EXPECT_EQ(seam::read_shell_extension(*client), seam::Seam{});
    const auto refused = client->focused_window();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "asking the GNOME Shell extension (FocusedWindow): only Tavrel may call this");
    ASSERT_TRUE(gnome->set("org.gnome.shell.extensions.tavrel", "program",
                           "'" + this_program().string() + "'"));
    EXPECT_TRUE(test::spin_until([&] { return bool(client->focused_window()); }));
}

TEST_F(ShellExtensionTest, TypingReachesTheEntryWholeAndARetypeCorrectsIt) {
    test::EntryWindow entry(test::Backend::Wayland, "typing");
    ASSERT_TRUE(test::spin_until([] { return gnome->input_method_focused(); }));
    std::vector<std::string> reported;
    typing::Keyboard keyboard = typing::shell_extension(
        connect(), [&](std::string_view missing) { reported.emplace_back(missing); });
    const std::string text = "hello wörld é€日本";
    ASSERT_TRUE(keyboard.insert_text(text));
    EXPECT_EQ(entry.text_once(text), text);
    // Corrections that delete only, and that delete and then type: the Backspaces must keep
    // their place between the text before and after them.
    const struct {
        const char* from;
        const char* to;
        const char* result;
    } corrections[] = {
        {"hello wörld é€日本", "hello wörld é", "hello wörld é"},
        {"wörld é", "world", "hello world"},
        {"world", "world, again", "hello world, again"},
    };
    for (const auto& c : corrections) {
        ASSERT_TRUE(keyboard.retype(c.from, c.to));
        EXPECT_EQ(entry.text_once(c.result), c.result) << c.from << " → " << c.to;
    }
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// Into a window without an input method the Shell types the layout's keys alone: what it left out
// is reported, and a retype deletes only what reached the window.
TEST_F(ShellExtensionTest, TypingByKeysReportsWhatItLeftOutAndARetypeDeletesOnlyWhatWasTyped) {
    test::EntryWindow entry(test::Backend::Wayland, "keys only", false);
    std::vector<std::string> reported;
    typing::Keyboard keyboard = typing::shell_extension(
        connect(), [&](std::string_view missing) { reported.emplace_back(missing); });
    ASSERT_TRUE(keyboard.insert_text("hello wörld"));
    EXPECT_EQ(entry.text_once("hello wrld"), "hello wrld");
    ASSERT_TRUE(keyboard.retype("wörld", "world"));
    EXPECT_EQ(entry.text_once("hello world"), "hello world");
    EXPECT_EQ(reported, std::vector<std::string>{"ö"});
}

// Presses and releases reach the handler on the main loop; the same signal from another sender
// than the extension's does not.
TEST_F(ShellExtensionTest, TheKeysAreSetAndTheirPressesAndReleasesHeard) {
    test::EntryWindow entry(test::Backend::Wayland, "keys");
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->set_keys({{"talk", "<Alt>space"}, {"history", "<Alt><Shift>space"}}));
    std::vector<std::pair<std::string, KeyEvent>> heard;
    client->on_keys([&](std::string_view id, KeyEvent event) { heard.emplace_back(id, event); });

    // A witness that hears the signal from any sender: once it has, the bus has passed the forged
    // one on to every connection it goes to, before the Shell's own below.
    GDBusConnection* witness = *open_session_bus();
    bool forged = false;
    const guint subscription = g_dbus_connection_signal_subscribe(
        witness, nullptr, service.interface.c_str(), "KeyPressed", service.path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer seen) { *static_cast<bool*>(seen) = true; },
        &forged, nullptr);
    test::output_of("gdbus emit --session --object-path " + service.path + " --signal " +
                    service.interface + ".KeyPressed \"'talk'\"");
    EXPECT_TRUE(test::spin_until([&] { return forged; }));

    ASSERT_TRUE(gnome->press_key(alt, true));
    ASSERT_TRUE(gnome->press_key(space, true));
    ASSERT_TRUE(gnome->press_key(space, false));
    ASSERT_TRUE(gnome->press_key(alt, false));
    EXPECT_TRUE(test::spin_until([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, KeyEvent>>{{"talk", KeyEvent::Pressed},
                                                                    {"talk", KeyEvent::Released}}));
    g_dbus_connection_signal_unsubscribe(witness, subscription);
    g_dbus_connection_close_sync(witness, nullptr, nullptr);
    g_object_unref(witness);
}

}  // namespace
}  // namespace tavrel::shell_extension
