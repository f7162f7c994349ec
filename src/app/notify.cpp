#include "app/notify.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "app/config.hpp"

namespace tavrel::app {
namespace {

// The whole exchange, connecting included: a desktop without a working server must not delay
// the exit it is told about.
constexpr guint limit_ms = 2000;
// After the limit, how long the cancelled steps get to report.
constexpr gint64 grace_us = 200'000;
// How often the clock is looked at while waiting.
constexpr guint tick_ms = 50;

// The session bus's address as GLib finds it, without its last resort of starting a bus.
std::optional<std::string> session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        const std::filesystem::path socket = std::filesystem::path(dir) / "bus";
        std::error_code failed;
        if (std::filesystem::is_socket(socket, failed)) {
            g_autofree char* escaped = g_dbus_address_escape_value(socket.c_str());
            return std::string("unix:path=") + escaped;
        }
    }
    return std::nullopt;
}

GVariant* notify_arguments(std::string_view summary, std::string_view body) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Normal, not critical: a critical one stays on screen beside the Tavrel started right after.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    const std::string app(config::product_name), s(summary);
    // Servers read the body as markup: what it quotes (a setting, an address) must show as text.
    g_autofree char* b = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    return g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", s.c_str(), b, nullptr, &hints, -1);
}

// One Notify call, run on a private main context: connect, call, and a ticking timer that
// cancels both at the limit and gives up waiting a little later, for a step that cannot be
// interrupted (a connect that blocks in the kernel).
class Exchange {
  public:
    explicit Exchange(GVariant* arguments) : arguments_(g_variant_ref_sink(arguments)) {
        g_source_set_callback(timer_, &Exchange::tick, this, nullptr);
        g_source_attach(timer_, context_);
    }
    ~Exchange() {
        g_source_destroy(timer_);
        g_source_unref(timer_);
        g_clear_object(&connection_);
        g_variant_unref(arguments_);
        g_object_unref(cancel_);
        g_main_context_unref(context_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Runs the exchange; true when it ended within the limit and its grace.
    bool run(const std::string& address) {
        g_main_context_push_thread_default(context_);
        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel_, &Exchange::connected, this);
        while (!done_ && !given_up_) g_main_context_iteration(context_, TRUE);
        g_main_context_pop_thread_default(context_);
        return done_;
    }

    Result<void> result() const {
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

  private:
    void end(const GError* error, const char* step) {
        if (error) failure_ = Error(step, Error(error->message));
        done_ = true;
    }

    static void connected(GObject*, GAsyncResult* result, gpointer self) {
        auto* e = static_cast<Exchange*>(self);
        g_autoptr(GError) error = nullptr;
        e->connection_ = g_dbus_connection_new_for_address_finish(result, &error);
        if (!e->connection_) return e->end(error, "connecting to the session bus");
        g_dbus_connection_call(e->connection_, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", e->arguments_, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, limit_ms, e->cancel_, &Exchange::replied, e);
    }

    static void replied(GObject* source, GAsyncResult* result, gpointer self) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        static_cast<Exchange*>(self)->end(error, "the notification server");
    }

    static gboolean tick(gpointer self) {
        auto* e = static_cast<Exchange*>(self);
        const gint64 now = g_get_monotonic_time();
        if (now >= e->cancel_at_ + grace_us) {
            e->given_up_ = true;
            return G_SOURCE_REMOVE;
        }
        if (now >= e->cancel_at_) g_cancellable_cancel(e->cancel_);
        return G_SOURCE_CONTINUE;
    }

    GMainContext* context_ = g_main_context_new();
    GCancellable* cancel_ = g_cancellable_new();
    GSource* timer_ = g_timeout_source_new(tick_ms);
    const gint64 cancel_at_ = g_get_monotonic_time() + gint64{limit_ms} * 1000;
    GVariant* arguments_;
    GDBusConnection* connection_ = nullptr;
    std::optional<Error> failure_;
    bool done_ = false;
    bool given_up_ = false;
};

}  // namespace

Result<void> notify(std::string_view summary, std::string_view body) {
    const std::optional<std::string> address = session_bus_address();
    if (!address) return fail("no session bus");
    auto exchange = std::make_unique<Exchange>(notify_arguments(summary, body));
    if (!exchange->run(*address)) {
        // The step still under way refers to the exchange; the process is about to end.
        (void)exchange.release();
        return fail("the session bus did not answer");
    }
    return exchange->result();
}

}  // namespace tavrel::app
