// Tavrel's Shell extension in a real headless GNOME Shell, called by this test program, which
// the extension is told to trust.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/gnome_shell.hpp"
#include "support/main_loop.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned alt = 0xffe9, space = 0x20;

// A call of this program to the extension: its reply, or the D-Bus error's text.
struct Reply {
    GVariant* value = nullptr;
    std::string error;
    ~Reply() {
        if (value) g_variant_unref(value);
    }
    std::string text(int child) const {
        g_autoptr(GVariant) item = g_variant_get_child_value(value, child);
        return g_variant_get_string(item, nullptr);
    }
};

class GnomeExtension : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = HeadlessGnome::start({TAVREL_GNOME_EXTENSION},
                                            std::filesystem::read_symlink("/proc/self/exe"));
        ASSERT_TRUE(started) << started.error().chain();
        gnome = started->release();
        g_autoptr(GError) error = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(bus, nullptr) << error->message;
        g_dbus_connection_signal_subscribe(
            bus, nullptr, "example.tavrel.desktop.Shell1", nullptr, "/example/tavrel/desktop/Shell",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char* name,
               GVariant* parameters, gpointer) {
                const char* id = nullptr;
                g_variant_get(parameters, "(&s)", &id);
                signals.push_back(std::string(name) + " " + id);
            },
            nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        g_clear_object(&bus);
        delete gnome;
        gnome = nullptr;
    }

    static void call(Reply& reply, const char* method, GVariant* parameters) {
        g_autoptr(GError) error = nullptr;
        reply.value = g_dbus_connection_call_sync(
            bus, "example.tavrel.desktop.Shell", "/example/tavrel/desktop/Shell",
            "example.tavrel.desktop.Shell1", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            10000, nullptr, &error);
        if (error) reply.error = error->message;
    }

    static std::string focused_title() {
        Reply reply;
        call(reply, "FocusedWindow", nullptr);
        return reply.value ? reply.text(2) : reply.error;
    }

    static inline HeadlessGnome* gnome = nullptr;
    static inline GDBusConnection* bus = nullptr;
    static inline std::vector<std::string> signals;
};

// Any client of the session bus may call: the extension answers Tavrel alone.
TEST_F(GnomeExtension, RefusesOtherPrograms) {
    const std::string reply = output_of(
        "gdbus call --session -d example.tavrel.desktop.Shell -o /example/tavrel/desktop/Shell "
        "-m example.tavrel.desktop.Shell1.FocusedWindow 2>&1 || true");
    EXPECT_TRUE(
        reply.contains("example.tavrel.desktop.Shell1.Error.NotTavrel: only Tavrel may call this"))
        << reply;
}

// The native window names itself and its text reaches it whole through the input method.
TEST_F(GnomeExtension, FocusedWindowTypingAndSelection) {
    EntryWindow entry(Backend::Wayland, "gnome entry");
    ASSERT_TRUE(spin_until([] { return gnome->input_method_focused(); }));
    {
        Reply reply;
        call(reply, "FocusedWindow", nullptr);
        ASSERT_TRUE(reply.value) << reply.error;
        EXPECT_EQ(reply.text(0), "entry_window");
        EXPECT_EQ(reply.text(1), "entry_window");
        EXPECT_EQ(reply.text(2), "gnome entry");
    }
    const std::string text = "hello wörld é€日本";
    {
        Reply reply;
        call(reply, "InsertText", g_variant_new("(s)", text.c_str()));
        ASSERT_TRUE(reply.value) << reply.error;
        EXPECT_EQ(reply.text(0), "");
        EXPECT_EQ(entry.text_once(text), text);
    }
    {
        Reply reply;
        call(reply, "DeleteBefore", g_variant_new("(u)", 3u));
        ASSERT_TRUE(reply.value) << reply.error;
        EXPECT_EQ(entry.text_once("hello wörld é"), "hello wörld é");
    }
    // What a client sets as the primary selection the Shell holds: set here through the Shell.
    ASSERT_TRUE(
        gnome->eval("imports.gi.St.Clipboard.get_default().set_text("
                    "imports.gi.St.ClipboardType.PRIMARY, 'chosen wörds')"));
    Reply reply;
    call(reply, "PrimarySelection", nullptr);
    ASSERT_TRUE(reply.value) << reply.error;
    EXPECT_EQ(reply.text(0), "chosen wörds");
}

// Into a window without an input method the keys are typed on the Shell's own keyboard: the
// layout's characters alone, the rest reported; and none while the user holds a modifier (the
// talk key's Alt, as dictation ends), which would make shortcuts of them.
TEST_F(GnomeExtension, WithoutAnInputMethodTheLayoutsKeysAreTypedOnceNoModifierIsHeld) {
    EntryWindow entry(Backend::Wayland, "gnome keys only", false);
    {
        Reply reply;
        call(reply, "InsertText", g_variant_new("(s)", "hello wörld é€"));
        ASSERT_TRUE(reply.value) << reply.error;
        EXPECT_EQ(reply.text(0), "ö é €");
        EXPECT_EQ(entry.text_once("hello wrld "), "hello wrld ");
    }
    ASSERT_TRUE(gnome->press_key(alt, true));
    Reply typed;
    std::jthread typing([&] { call(typed, "InsertText", g_variant_new("(s)", "fox")); });
    EXPECT_EQ(entry.text_once("hello wrld f", 300ms), "hello wrld ");
    ASSERT_TRUE(gnome->press_key(alt, false));
    typing.join();
    ASSERT_TRUE(typed.value) << typed.error;
    EXPECT_EQ(entry.text_once("hello wrld fox"), "hello wrld fox");

    // One held all along, on purpose or stuck, holds the call up only a while.
    ASSERT_TRUE(gnome->press_key(alt, true));
    Reply stuck;
    call(stuck, "InsertText", g_variant_new("(s)", "x"));
    EXPECT_TRUE(stuck.value) << stuck.error;
    ASSERT_TRUE(gnome->press_key(alt, false));
}

// The talk key's press and release both reach the Tavrel that bound it.
TEST_F(GnomeExtension, KeysReportPressAndRelease) {
    EntryWindow entry(Backend::Wayland, "gnome keys");
    Reply reply;
    call(reply, "SetKeys", g_variant_new_parsed("([('talk', '<Alt>space')],)"));
    ASSERT_TRUE(reply.value) << reply.error;
    signals.clear();
    ASSERT_TRUE(gnome->press_key(alt, true));
    ASSERT_TRUE(gnome->press_key(space, true));
    EXPECT_TRUE(spin_until([] { return signals.size() == 1; }));
    ASSERT_TRUE(gnome->press_key(space, false));
    ASSERT_TRUE(gnome->press_key(alt, false));
    EXPECT_TRUE(spin_until([] { return signals.size() == 2; }));
    EXPECT_EQ(signals, (std::vector<std::string>{"KeyPressed talk", "KeyReleased talk"}));
    EXPECT_EQ(entry.text(), "");
}

TEST_F(GnomeExtension, KeysThatCannotBeBoundFailTheCall) {
    const struct {
        const char* id;
        const char* accelerator;
        const char* error;
    } cases[] = {
        {"tal", "<Alt>space", "no key \"tal\": the ids are talk, history, dictate, record, normal"},
        {"talk", "<Alt>nokey", "the Shell cannot bind \"<Alt>nokey\" (talk)"},
        // The Shell's own: closing a window.
        {"talk", "<Alt>F4", "the Shell cannot bind \"<Alt>F4\" (talk)"},
    };
    for (const auto& c : cases) {
        Reply reply;
        call(reply, "SetKeys", g_variant_new_parsed("([(%s, %s)],)", c.id, c.accelerator));
        EXPECT_TRUE(reply.error.contains(c.error)) << c.accelerator << ": " << reply.error;
    }
}

// The overlay stays above every window and hands the focus back whenever it takes it.
TEST_F(GnomeExtension, OverlayKeepsAboveAndGivesTheFocusBack) {
    EntryWindow entry(Backend::Wayland, "gnome below");
    setenv("NO_AT_BRIDGE", "1", 1);
    TempDir runtime("gtk-runtime");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    gdk_set_allowed_backends("wayland");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(overlay), "tavrel overlay");
    gtk_window_set_default_size(GTK_WINDOW(overlay), 200, 200);
    gtk_widget_show_all(overlay);
    ASSERT_TRUE(spin_until([] { return focused_title() == "tavrel overlay"; }));
    {
        Reply reply;
        call(reply, "KeepOverlay", g_variant_new("(s)", "no such window"));
        EXPECT_TRUE(reply.error.contains("the caller has no window of that title")) << reply.error;
    }
    Reply reply;
    call(reply, "KeepOverlay", g_variant_new("(s)", "tavrel overlay"));
    ASSERT_TRUE(reply.value) << reply.error;
    EXPECT_TRUE(spin_until([] { return focused_title() == "gnome below"; })) << focused_title();
    auto state = gnome->eval(
        "const w = global.get_window_actors().map(a => a.meta_window)"
        ".find(w => w.get_title() === 'tavrel overlay'); [w.is_above(), w.is_on_all_workspaces()]");
    ASSERT_TRUE(state) << state.error().chain();
    EXPECT_EQ(*state, "[true,true]");
    // A click on it focuses it for a moment; the window below has the focus again after.
    auto frame = gnome->eval(
        "const w = global.get_window_actors().map(a => a.meta_window)"
        ".find(w => w.get_title() === 'tavrel overlay'); const r = w.get_frame_rect();"
        "[r.x + r.width / 2, r.y + r.height / 2]");
    ASSERT_TRUE(frame) << frame.error().chain();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(frame->c_str(), "[%d,%d]", &x, &y), 2) << *frame;
    ASSERT_TRUE(gnome->click_at(x, y));
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(spin_until([] { return focused_title() == "gnome below"; })) << focused_title();
    gtk_widget_destroy(overlay);
}

}  // namespace
}  // namespace tavrel::test
