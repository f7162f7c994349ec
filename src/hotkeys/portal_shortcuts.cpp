#include "hotkeys/portal_shortcuts.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "util/log.hpp"
#include "util/session_bus.hpp"

#include <X11/X.h>  // last: its macros clash with the headers above
#include <X11/Xlib.h>

namespace tavrel::hotkeys {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// How long a call to the portal, or the answer to a request, may take.
constexpr int answer_limit_ms = 5000;
// The probe may have to wait for the bus to start the portal.
constexpr int probe_limit_ms = 3000;

// Where the portal puts the object of a request or session made with `token`: it is named
// after the caller's unique name, ":1.42" as "1_42".
std::string handle_path(GDBusConnection* bus, const char* kind, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::ranges::replace(sender, '.', '_');
    return fmt::format("{}/{}/{}/{}", portal_path, kind, sender, token);
}

// A request's answer: its response code (0 done, 1 cancelled by the user, 2 failed) and results.
struct Answer {
    guint32 response = 2;
    Variant results;
};

void take_answer(GVariant* parameters, Answer& answer) {
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
    answer.results.reset(results);
}

// Calls `method` of the portal's shortcuts, whose request the portal makes with `token`, and
// waits for the request's Response. The wait runs a main context of its own, so that nothing
// else of the program runs meanwhile.
Result<Answer> ask(GDBusConnection* bus, const char* method, GVariant* parameters,
                   const std::string& token) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::optional<Answer> answer;
    // Subscribed before the call: the portal may answer before the call returns.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, portal_name, "org.freedesktop.portal.Request", "Response",
        handle_path(bus, "request", token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer answer) {
            take_answer(parameters, static_cast<std::optional<Answer>*>(answer)->emplace());
        },
        &answer, nullptr);
    g_autoptr(GError) error = nullptr;
    const Variant reply(g_dbus_connection_call_sync(
        bus, portal_name, portal_path, shortcuts_interface, method, parameters,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, answer_limit_ms, nullptr, &error));
    if (reply) {
        bool expired = false;
        GSource* limit = g_timeout_source_new(answer_limit_ms);
        g_source_set_callback(
            limit,
            [](gpointer expired) {
                *static_cast<bool*>(expired) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(limit, context);
        while (!answer && !expired) g_main_context_iteration(context, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!reply) return fail(fmt::format("calling {}", method), Error(error->message));
    if (!answer) return fail(fmt::format("{} had no answer from the desktop portal", method));
    return std::move(*answer);
}

// The shortcuts as the portal's calls take them, a(sa{sv}).
GVariant* shortcuts_variant(const std::vector<PortalShortcut>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const PortalShortcut& s : shortcuts) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "description",
                              g_variant_new_string(s.description.c_str()));
        g_variant_builder_add(&options, "{sv}", "preferred_trigger",
                              g_variant_new_string(s.trigger.c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&options));
    }
    return g_variant_builder_end(&list);
}

// The ids of a response's "shortcuts", each with the keys the desktop shows for it.
std::vector<std::pair<std::string, std::string>> shortcuts_of(GVariant* results) {
    std::vector<std::pair<std::string, std::string>> listed;
    const Variant shortcuts(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!shortcuts) return listed;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    const gchar* id = nullptr;
    GVariant* options = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
        const gchar* keys = nullptr;
        if (!g_variant_lookup(options, "trigger_description", "&s", &keys)) keys = "";
        listed.emplace_back(id, keys);
        g_variant_unref(options);
    }
    return listed;
}

}  // namespace

std::string portal_trigger(const Hotkey& hotkey) {
    static constexpr std::pair<unsigned, const char*> modifiers[] = {
        {ControlMask, "CTRL+"}, {Mod1Mask, "ALT+"}, {ShiftMask, "SHIFT+"}, {Mod4Mask, "LOGO+"}};
    std::string trigger;
    for (auto [mask, name] : modifiers) {
        if (hotkey.modifiers & mask) trigger += name;
    }
    // The key by its keysym's name, which X11 and xkbcommon share: "space", "t", "F5".
    const char* key = XKeysymToString(hotkey.keysym);
    return trigger + (key ? key : "");
}

bool portal_offers_shortcuts() {
    auto bus = open_session_bus();
    if (!bus) return false;
    g_autoptr(GError) error = nullptr;
    const Variant version(g_dbus_connection_call_sync(
        *bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, probe_limit_ms, nullptr, &error));
    g_dbus_connection_close_sync(*bus, nullptr, nullptr);
    g_object_unref(*bus);
    return version != nullptr;
}

PortalShortcuts::PortalShortcuts(GDBusConnection* bus, Handler handler)
    : bus_(bus), handler_(std::move(handler)), cancel_(g_cancellable_new()) {}

PortalShortcuts::~PortalShortcuts() {
    g_cancellable_cancel(cancel_);
    if (activations_) g_dbus_connection_signal_unsubscribe(bus_, activations_);
    if (bound_) g_dbus_connection_signal_unsubscribe(bus_, bound_);
    // The portal closes a session when its caller leaves the bus.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_object_unref(cancel_);
}

Result<std::unique_ptr<PortalShortcuts>> PortalShortcuts::start(
    const std::string& name, std::vector<PortalShortcut> shortcuts, Handler handler) {
    auto bus = open_session_bus();
    if (!bus) return fail("opening the desktop's global shortcuts", bus.error());
    std::unique_ptr<PortalShortcuts> portal(new PortalShortcuts(*bus, std::move(handler)));
    if (auto opened = portal->open_session(name, shortcuts); !opened) {
        return fail("opening the desktop's global shortcuts", opened.error());
    }
    const std::vector<std::string> listed = portal->listed_ids();
    const bool all_listed = std::ranges::all_of(shortcuts, [&](const PortalShortcut& s) {
        return std::ranges::find(listed, s.id) != listed.end();
    });
    // KDE 5.27 has them from the session already, and would open its settings at every start
    // if asked to bind them again.
    if (!all_listed) portal->bind(shortcuts);
    return portal;
}

Result<void> PortalShortcuts::open_session(const std::string& name,
                                           const std::vector<PortalShortcut>& shortcuts) {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // KDE 5.27 files the user's keys under the session's token: the same at every start.
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(name.c_str()));
    // What KDE 5.27 takes the keys from; later portals ignore it.
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(shortcuts));
    auto answer = ask(bus_, "CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!answer) return std::unexpected(answer.error());
    if (answer->response != 0) {
        return fail(
            fmt::format("the desktop portal refused a session (response {})", answer->response));
    }
    // A string in the portal's results, though it names an object.
    const gchar* session = nullptr;
    if (!g_variant_lookup(answer->results.get(), "session_handle", "&s", &session) &&
        !g_variant_lookup(answer->results.get(), "session_handle", "&o", &session)) {
        return fail("the desktop portal's session came without its handle");
    }
    session_ = session;
    activations_ = g_dbus_connection_signal_subscribe(
        bus_, portal_name, shortcuts_interface, nullptr, portal_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant* parameters, gpointer self) {
            auto* portal = static_cast<PortalShortcuts*>(self);
            const bool pressed = g_str_equal(signal, "Activated");
            if (!pressed && !g_str_equal(signal, "Deactivated")) return;
            const gchar* session = nullptr;
            const gchar* id = nullptr;
            g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
            if (portal->session_ != session) return;
            portal->handler_(id, pressed ? KeyEvent::Pressed : KeyEvent::Released);
        },
        this, nullptr);
    log::program().info("global shortcuts: a session of the desktop portal with {} keys",
                        shortcuts.size());
    return {};
}

std::vector<std::string> PortalShortcuts::listed_ids() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto answer =
        ask(bus_, "ListShortcuts", g_variant_new("(oa{sv})", session_.c_str(), &options), token);
    std::vector<std::string> ids;
    if (!answer) {
        log::program().warn("global shortcuts: {}", answer.error().chain());
        return ids;
    }
    if (answer->response != 0) return ids;
    for (auto& [id, keys] : shortcuts_of(answer->results.get())) ids.push_back(std::move(id));
    return ids;
}

void PortalShortcuts::bind(const std::vector<PortalShortcut>& shortcuts) {
    const std::string token = next_token();
    // On the main context: the user may take their time, or the portal never answer.
    bound_ = g_dbus_connection_signal_subscribe(
        bus_, portal_name, "org.freedesktop.portal.Request", "Response",
        handle_path(bus_, "request", token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
            Answer answer;
            take_answer(parameters, answer);
            static_cast<PortalShortcuts*>(self)->on_bound(answer.response, answer.results.get());
        },
        this, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(
        bus_, portal_name, portal_path, shortcuts_interface, "BindShortcuts",
        g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcuts_variant(shortcuts), "",
                      &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, answer_limit_ms, cancel_,
        [](GObject* bus, GAsyncResult* result, gpointer) {
            g_autoptr(GError) error = nullptr;
            const Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
            if (!reply && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                log::program().warn("global shortcuts: binding them failed: {}", error->message);
            }
        },
        nullptr);
    log::program().info("global shortcuts: asked the desktop to bind {} keys", shortcuts.size());
}

void PortalShortcuts::on_bound(unsigned response, GVariant* results) {
    g_dbus_connection_signal_unsubscribe(bus_, std::exchange(bound_, 0));
    if (response != 0) {
        log::program().warn("global shortcuts: the desktop bound none (response {})", response);
        return;
    }
    std::string bound;
    for (const auto& [id, keys] : shortcuts_of(results)) {
        bound += fmt::format("{}{} ({})", bound.empty() ? "" : ", ", id, keys);
    }
    log::program().info("global shortcuts bound: {}", bound.empty() ? "none" : bound);
}

std::string PortalShortcuts::next_token() {
    return fmt::format("request{}", ++tokens_);
}

}  // namespace tavrel::hotkeys
