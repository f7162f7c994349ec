#include "shell_extension/client.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "util/session_bus.hpp"

namespace tavrel::shell_extension {
namespace {

// The Shell answers at once; waiting longer would only stall a turn's start.
constexpr int answer_limit_ms = 1000;
// Typing on a virtual keyboard takes the Shell a few milliseconds a character, after waiting a
// second at most for the user to let go of a modifier.
constexpr int typing_ms_per_character = 20;
constexpr int modifier_wait_ms = 1000;

// How long a call that types `count` characters may take.
int typing_limit_ms(std::size_t count) {
    return static_cast<int>(std::min<std::size_t>(
        answer_limit_ms + modifier_wait_ms + typing_ms_per_character * count, G_MAXINT / 2));
}

// What failed, with the service's own words: GDBus's "GDBus.Error:NAME: " taken off.
Error call_failed(const char* method, GError* error) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return Error(fmt::format("asking the GNOME Shell extension ({})", method),
                 Error(error->message));
}

Result<Variant> call(GDBusConnection* bus, const Service& service, const char* method,
                     GVariant* parameters, const char* reply_type,
                     int timeout_ms = answer_limit_ms) {
    g_autoptr(GError) error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, service.name.c_str(), service.path.c_str(), service.interface.c_str(), method,
        parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms,
        nullptr, &error));
    if (!reply) return std::unexpected(call_failed(method, error));
    return reply;
}

std::string child_string(GVariant* tuple, gsize index) {
    Variant child(g_variant_get_child_value(tuple, index));
    return g_variant_get_string(child.get(), nullptr);
}

}  // namespace

bool name_owned(const std::string& name) {
    auto bus = open_session_bus();
    if (!bus) return false;
    g_autoptr(GError) error = nullptr;
    Variant owner(g_dbus_connection_call_sync(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, answer_limit_ms, nullptr, &error));
    g_dbus_connection_close_sync(*bus, nullptr, nullptr);
    g_object_unref(*bus);
    gboolean owned = FALSE;
    if (owner) g_variant_get(owner.get(), "(b)", &owned);
    return owned;
}

Result<std::unique_ptr<Client>> Client::connect(Service service) {
    auto bus = open_session_bus();
    if (!bus) return std::unexpected(bus.error());
    return std::unique_ptr<Client>(new Client(*bus, std::move(service)));
}

Client::Client(GDBusConnection* bus, Service service)
    : bus_(bus), service_(std::move(service)), alive_(std::make_shared<Client*>(this)) {}

Client::~Client() {
    if (watch_) g_bus_unwatch_name(watch_);
    if (pressed_) g_dbus_connection_signal_unsubscribe(bus_, pressed_);
    if (released_) g_dbus_connection_signal_unsubscribe(bus_, released_);
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
}

Result<FocusedWindow> Client::focused_window() const {
    auto reply = call(bus_, service_, "FocusedWindow", nullptr, "(sss)");
    if (!reply) return std::unexpected(reply.error());
    return FocusedWindow{child_string(reply->get(), 0), child_string(reply->get(), 1),
                         child_string(reply->get(), 2)};
}

Result<std::string> Client::primary_selection() const {
    auto reply = call(bus_, service_, "PrimarySelection", nullptr, "(s)");
    if (!reply) return std::unexpected(reply.error());
    return child_string(reply->get(), 0);
}

Result<std::string> Client::insert_text(std::string_view text) const {
    const std::string owned(text);
    auto reply = call(bus_, service_, "InsertText", g_variant_new("(s)", owned.c_str()), "(s)",
                      typing_limit_ms(text.size()));
    if (!reply) return std::unexpected(reply.error());
    return child_string(reply->get(), 0);
}

Result<void> Client::delete_before(std::size_t count) const {
    auto reply =
        call(bus_, service_, "DeleteBefore", g_variant_new("(u)", static_cast<guint32>(count)),
             "()", typing_limit_ms(count));
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Result<void> Client::set_keys(const std::vector<Key>& keys) const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
    for (const Key& key : keys) {
        g_variant_builder_add(&list, "(ss)", key.id.c_str(), key.accelerator.c_str());
    }
    auto reply = call(bus_, service_, "SetKeys", g_variant_new("(a(ss))", &list), "()");
    if (!reply) return std::unexpected(reply.error());
    return {};
}

void Client::on_keys(KeyHandler handler) {
    handler_ = std::move(handler);
    if (pressed_) return;
    const auto heard = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* signal, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Client*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) || !self->handler_) return;
        const char* id = nullptr;
        g_variant_get(parameters, "(&s)", &id);
        self->handler_(id,
                       g_str_equal(signal, "KeyPressed") ? KeyEvent::Pressed : KeyEvent::Released);
    };
    // The sender's well-known name: GDBus follows its owner.
    for (auto [signal, subscription] :
         {std::pair{"KeyPressed", &pressed_}, std::pair{"KeyReleased", &released_}}) {
        *subscription = g_dbus_connection_signal_subscribe(
            bus_, service_.name.c_str(), service_.interface.c_str(), signal, service_.path.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, heard, this, nullptr);
    }
}

void Client::on_service_back(std::function<void()> back) {
    back_ = std::move(back);
    if (watch_) return;
    watch_ = g_bus_watch_name_on_connection(
        bus_, service_.name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* self = static_cast<Client*>(data);
            if (!std::exchange(self->gone_, false) || !self->back_) return;
            self->back_();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<Client*>(data)->gone_ = true;
        },
        this, nullptr);
}

void Client::keep_overlay(const std::string& title, std::function<void(Result<void>)> done) {
    struct Pending {
        std::weak_ptr<Client*> client;
        std::function<void(Result<void>)> done;
    };
    g_dbus_connection_call(
        bus_, service_.name.c_str(), service_.path.c_str(), service_.interface.c_str(),
        "KeepOverlay", g_variant_new("(s)", title.c_str()), G_VARIANT_TYPE("()"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, answer_limit_ms, nullptr,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
            if (!pending->client.lock()) return;
            if (!reply) {
                pending->done(std::unexpected(call_failed("KeepOverlay", error)));
                return;
            }
            pending->done({});
        },
        new Pending{alive_, std::move(done)});
}

}  // namespace tavrel::shell_extension
