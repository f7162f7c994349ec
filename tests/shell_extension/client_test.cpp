#include "shell_extension/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "seam/shell_extension.hpp"
#include "support/child.hpp"
#include "support/main_loop.hpp"
#include "typing/shell_extension.hpp"
#include "util/session_bus.hpp"

// The client against a real dbus-daemon. The extension it talks to needs a running GNOME Shell:
// here a stand-in serves the extension's interface, as its description in data/gnome-shell/
// has it, and answers as the test scripts it.
namespace tavrel::shell_extension {
namespace {

const Service service{"example.tavrel.desktop.Shell", "/example/tavrel/desktop/Shell",
                      "example.tavrel.desktop.Shell1"};

std::string interface_xml() {
    std::ifstream file(TAVREL_SHELL_INTERFACE);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The stand-in's answers and what it was asked; shared with its thread, behind one lock.
struct Script {
    std::mutex mutex;
    std::string app_id, wm_class, title, primary;
    std::optional<std::string> refusal;  // every call then fails with this message
    std::vector<std::string> calls;      // "InsertText héllo", "DeleteBefore 2", "SetKeys …"
};

// Leaves out what a US layout lacks: every character beyond ASCII, each once, as the
// extension's virtual keyboard reports it.
std::string left_out_of(const std::string& text) {
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        const std::string c = text.substr(at, length);
        at += length;
        if (length > 1 && std::ranges::find(seen, c) == seen.end()) seen.push_back(c);
    }
    std::string joined;
    for (const std::string& c : seen) joined += (joined.empty() ? "" : " ") + c;
    return joined;
}

// The service on a bus connection and a main context of its own, in a thread of its own.
class StandIn {
  public:
    explicit StandIn(Script& script) : script_(script) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(ready_mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    ~StandIn() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    // Sent as the extension sends them.
    void emit(const char* signal, const char* id) {
        g_dbus_connection_emit_signal(bus_, nullptr, service.path.c_str(),
                                      service.interface.c_str(), signal, g_variant_new("(s)", id),
                                      nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        bus_ = *open_session_bus();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml().c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(
            bus_, service.path.c_str(), node->interfaces[0], &vtable, &script_, nullptr, nullptr);
        const guint name = g_bus_own_name_on_connection(
            bus_, service.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<StandIn*>(self)->started();
            },
            nullptr, this, nullptr);
        g_main_loop_run(loop_);
        g_bus_unown_name(name);
        g_dbus_connection_unregister_object(bus_, object);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    void started() {
        std::lock_guard lock(ready_mutex_);
        started_ = true;
        ready_.notify_all();
    }

    static void answer(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                       gpointer data) {
        auto& script = *static_cast<Script*>(data);
        std::lock_guard lock(script.mutex);
        if (script.refusal) {
            g_dbus_method_invocation_return_dbus_error(
                call, "example.tavrel.desktop.Shell1.Error.NotTavrel", script.refusal->c_str());
            return;
        }
        const std::string m = method;
        if (m == "FocusedWindow") {
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(sss)", script.app_id.c_str(), script.wm_class.c_str(),
                                    script.title.c_str()));
        } else if (m == "PrimarySelection") {
            g_dbus_method_invocation_return_value(call,
                                                  g_variant_new("(s)", script.primary.c_str()));
        } else if (m == "InsertText") {
            const char* text = nullptr;
            g_variant_get(parameters, "(&s)", &text);
            script.calls.push_back(m + " " + text);
            g_dbus_method_invocation_return_value(call,
                                                  g_variant_new("(s)", left_out_of(text).c_str()));
        } else if (m == "DeleteBefore") {
            guint32 count = 0;
            g_variant_get(parameters, "(u)", &count);
            script.calls.push_back(m + " " + std::to_string(count));
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (m == "SetKeys") {
            GVariantIter* keys = nullptr;
            g_variant_get(parameters, "(a(ss))", &keys);
            std::string written = m;
            const char *id = nullptr, *accelerator = nullptr;
            while (g_variant_iter_next(keys, "(&s&s)", &id, &accelerator)) {
                written += std::string(" ") + id + "=" + accelerator;
            }
            g_variant_iter_free(keys);
            script.calls.push_back(written);
            g_dbus_method_invocation_return_value(call, nullptr);
        } else {
            script.calls.push_back(m);
            g_dbus_method_invocation_return_value(call, nullptr);
        }
    }

    Script& script_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::mutex ready_mutex_;
    std::condition_variable ready_;
    bool started_ = false;
};

class ShellExtensionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.ready().empty()) << "dbus-daemon did not start";
        const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (before) previous_ = before;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.ready().c_str(), 1);
    }
    void TearDown() override {
        if (previous_) {
            setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    std::unique_ptr<Client> connect() {
        auto client = Client::connect(service);
        EXPECT_TRUE(client) << client.error().chain();
        return client ? std::move(*client) : nullptr;
    }

    test::Child bus_{{"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}};
    std::optional<std::string> previous_;
    Script script_;
};

TEST_F(ShellExtensionTest, TheNameIsOwnedWhileTheServiceRuns) {
    EXPECT_FALSE(name_owned(service.name));
    {
        StandIn shell(script_);
        EXPECT_TRUE(name_owned(service.name));
    }
    EXPECT_TRUE(test::spin_until([] { return !name_owned(service.name); }));
}

// The app is the app id, else the WM class; the selection by the rules every reader follows.
TEST_F(ShellExtensionTest, TheContextNamesTheFocusedWindowAndThePrimarySelection) {
    StandIn shell(script_);
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string long_text(20'005, 'x');
    const struct {
        const char* name;
        std::string app_id, wm_class, title, primary;
        std::string app, clipboard;  // what the context then says
    } cases[] = {
        {"a Wayland window", "org.gnome.TextEditor", "gnome-text-editor", "notes.txt", "picked",
         "org.gnome.TextEditor", "picked"},
        {"an X11 window", "", "XTerm", "xterm", " \n\t ", "XTerm", ""},
        {"nothing focused", "", "", "", "", "", ""},
        {"a long selection", "a", "b", "c", long_text, "a", long_text.substr(0, 20'000)},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(script_.mutex);
            script_.app_id = c.app_id;
            script_.wm_class = c.wm_class;
            script_.title = c.title;
            script_.primary = c.primary;
        }
        seam::Seam expected;
        expected.app = c.app;
        expected.title = c.title;
        expected.clipboard = c.clipboard;
        EXPECT_EQ(seam::read_shell_extension(*client), expected) << c.name;
    }
    // A refusal leaves the context empty, as a desktop that tells nothing.
    {
        std::lock_guard lock(script_.mutex);
        script_.refusal = "the caller is not Tavrel";
    }
    EXPECT_EQ(seam::read_shell_extension(*client), seam::Seam{});
    const auto refused = client->focused_window();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "asking the GNOME Shell extension (FocusedWindow): the caller is not Tavrel");
}

// A retype deletes only what reached the window: not what the Shell reported left out.
TEST_F(ShellExtensionTest, TypingReportsWhatWasLeftOutAndRetypesOverWhatWasTyped) {
    StandIn shell(script_);
    std::vector<std::string> reported;
    typing::Keyboard keyboard = typing::shell_extension(
        connect(), [&](std::string_view missing) { reported.emplace_back(missing); });
    ASSERT_TRUE(keyboard.insert_text("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5"));
    ASSERT_TRUE(keyboard.retype("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5", "cafe bar"));
    ASSERT_TRUE(keyboard.retype("cafe bar", "cafe"));
    ASSERT_TRUE(keyboard.insert_text("plain"));
    EXPECT_EQ(script_.calls,
              (std::vector<std::string>{
                  "InsertText caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5",
                  // "é 日本日" → "e bar": only the space was on screen
                  "DeleteBefore 1", "InsertText e bar", "DeleteBefore 4", "InsertText plain"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"\xC3\xA9 \xE6\x97\xA5 \xE6\x9C\xAC"}));
}

// Presses and releases reach the handler on the main loop; the same signal from another
// sender than the service's does not.
TEST_F(ShellExtensionTest, TheKeysAreSetAndTheirPressesAndReleasesHeard) {
    StandIn shell(script_);
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->set_keys({{"talk", "<Alt>space"}, {"history", "<Alt><Shift>space"}}));
    EXPECT_EQ(script_.calls,
              (std::vector<std::string>{"SetKeys talk=<Alt>space history=<Alt><Shift>space"}));
    std::vector<std::pair<std::string, KeyEvent>> heard;
    client->on_keys([&](std::string_view id, KeyEvent event) { heard.emplace_back(id, event); });

    GDBusConnection* other = *open_session_bus();
    g_dbus_connection_emit_signal(other, nullptr, service.path.c_str(), service.interface.c_str(),
                                  "KeyPressed", g_variant_new("(s)", "history"), nullptr);
    // Once the bus has answered the other sender, it has passed its signal on: the service's
    // come after it.
    g_autoptr(GVariant) id = g_dbus_connection_call_sync(
        other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    shell.emit("KeyPressed", "talk");
    shell.emit("KeyReleased", "talk");
    EXPECT_TRUE(test::spin_until([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, KeyEvent>>{{"talk", KeyEvent::Pressed},
                                                                    {"talk", KeyEvent::Released}}));
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
}

}  // namespace
}  // namespace tavrel::shell_extension
