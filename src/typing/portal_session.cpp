/*
 * Opens a remote desktop session over D-Bus and sends key presses into it by keysym.
 * PortalSession::start() connects, then makes the requests CreateSession, SelectDevices and Start
 * in that order; the outcome of each comes as a Response signal, apart from the D-Bus call's own
 * reply. Signals wait on Bus's own main context until request(), open() or the destructor runs it.
 * A session that ends sets `closed`, which open() reports; key() needs the session path that
 * start_session() stored.
 */
#include "typing/portal_session.hpp"

#include <chrono>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "util/session_bus.hpp"

namespace tavrel::typing {
namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* remote_desktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t keyboard_device = 1;
// A request's answer may wait for the user's choice in a dialog.
constexpr auto answer_limit = std::chrono::seconds(60);
constexpr int call_timeout_ms = 10000;

struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
    void operator()(GError* error) const { g_error_free(error); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Takes ownership of `raw`, so the caller must not free it; a null one yields "no answer".
Error error_of(const char* doing, GError* raw) {
    const Owned<GError> error(raw);
    return Error(doing, Error(error ? error->message : "no answer"));
}

// Options of a request: its handle token and `extra`.
GVariant* options(const std::string& token, const std::function<void(GVariantBuilder*)>& extra) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (extra) extra(&builder);
    // The result is a floating reference: the g_variant_new that packs it with `@a{sv}` takes it
    // over, so nothing unrefs it here.
    return g_variant_builder_end(&builder);
}

// Runs `context` until `done` holds or `limit` has passed.
bool iterate_until(GMainContext* context, const std::function<bool()>& done,
                   std::chrono::milliseconds limit) {
    bool late = false;
    // The timer sits on the same context, so it also wakes the blocking iteration below when no
    // signal comes; without it the loop could wait forever.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer late) {
            *static_cast<bool*>(late) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, context);
    while (!done() && !late) g_main_context_iteration(context, TRUE);
    // `late` is on this stack frame, so the timer must be gone before returning. If it already
    // fired, G_SOURCE_REMOVE destroyed it, and destroying it again does nothing, as the reference
    // is still held.
    g_source_destroy(timer);
    g_source_unref(timer);
    // Asked again rather than returning !late, so an answer that arrives in the same iteration as
    // the timeout still counts.
    return done();
}

}  // namespace

struct PortalSession::Bus {
    Owned<GMainContext> context{g_main_context_new()};
    Owned<GDBusConnection> connection;
    std::string sender;  // the connection's unique name as request paths spell it
    std::string session;
    // Counts for requests and sessions alike, so tokens of one connection differ: CreateSession
    // uses tavrel1 for its request and tavrel2 for the session, SelectDevices tavrel3, Start
    // tavrel4.
    unsigned tokens = 0;
    // Both signal watches hold this field's address, so a Bus must not move while they are
    // subscribed; nothing sets it back to false.
    bool closed = false;
    guint closed_watch = 0, owner_watch = 0;

    ~Bus() {
        if (!connection) return;
        // Only a session not known to have ended is closed. The call takes no callback, and the
        // flush below sends it before the connection goes.
        if (!session.empty() && !closed) {
            g_dbus_connection_call(connection.get(), portal, session.c_str(),
                                   "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr,
                                   nullptr);
        }
        for (guint watch : {closed_watch, owner_watch}) {
            if (watch != 0) g_dbus_connection_signal_unsubscribe(connection.get(), watch);
        }
        g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        // What the connection still queued on the context holds references to it.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    }

    Result<void> connect() {
        auto bus = open_session_bus();
        if (!bus) return std::unexpected(bus.error());
        connection.reset(*bus);
        // The leading colon is skipped and dots become underscores: `:1.42` turns into `1_42`.
        sender = g_dbus_connection_get_unique_name(connection.get()) + 1;
        for (char& c : sender) c = c == '.' ? '_' : c;
        // A new portal process knows nothing of the old one's sessions.
        owner_watch = g_dbus_connection_signal_subscribe(
            connection.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", portal, G_DBUS_SIGNAL_FLAGS_NONE, on_gone, &closed, nullptr);
        return {};
    }

    static void on_gone(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer closed) {
        *static_cast<bool*>(closed) = true;
    }

    // Calls a method of the remote desktop that answers through a request object, and waits for
    // the answer's results.
    Result<Owned<GVariant>> request(const char* method, const char* doing,
                                    const std::function<GVariant*(GVariant* options)>& parameters,
                                    const std::function<void(GVariantBuilder*)>& extra = {}) {
        const std::string token = "tavrel" + std::to_string(++tokens);
        // The path the portal gives the request object, worked out beforehand from sender and
        // token, such as /org/freedesktop/portal/desktop/request/1_42/tavrel1.
        const std::string path = std::string(portal_path) + "/request/" + sender + "/" + token;
        struct Answer {
            bool came = false;
            std::uint32_t response = 2;
            Owned<GVariant> results;
        } answer;
        // Subscribed before the call, since the portal may answer before the call's reply has been
        // read; a later subscription could miss the signal.
        const guint watch = g_dbus_connection_signal_subscribe(
            connection.get(), portal, "org.freedesktop.portal.Request", "Response", path.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer answer) {
                auto& a = *static_cast<Answer*>(answer);
                GVariant* results = nullptr;
                // `@a{sv}` hands out a reference of its own, which `a.results` then owns beyond
                // the signal's parameters.
                g_variant_get(parameters, "(u@a{sv})", &a.response, &results);
                a.results.reset(results);
                a.came = true;
            },
            &answer, nullptr);
        GError* error = nullptr;
        Owned<GVariant> handle(g_dbus_connection_call_sync(
            connection.get(), portal, portal_path, remote_desktop, method,
            parameters(options(token, extra)), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
            call_timeout_ms, nullptr, &error));
        const bool answered =
            handle && iterate_until(
                          context.get(), [&] { return answer.came; }, answer_limit);
        // The callback writes to the local `answer`, so the watch ends here whatever the outcome,
        // ahead of the returns below.
        g_dbus_connection_signal_unsubscribe(connection.get(), watch);
        if (!handle) return std::unexpected(error_of(doing, error));
        if (!answered) return fail(doing, Error("the portal did not answer"));
        if (answer.response == 1) return fail(doing, Error("the user refused"));
        if (answer.response != 0) return fail(doing, Error("the portal refused"));
        return std::move(answer.results);
    }

    Result<void> start_session() {
        auto created = request(
            "CreateSession", "creating a remote desktop session",
            [](GVariant* options) { return g_variant_new("(@a{sv})", options); },
            [this](GVariantBuilder* builder) {
                const std::string token = "tavrel" + std::to_string(++tokens);
                g_variant_builder_add(builder, "{sv}", "session_handle_token",
                                      g_variant_new_string(token.c_str()));
            });
        if (!created) return std::unexpected(created.error());
        const char* handle = nullptr;
        // `&s` borrows the string from `created`, so it is copied into `session`, which the
        // destructor, the Closed watch and key() use.
        if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle)) {
            return fail("creating a remote desktop session", Error("the portal named no session"));
        }
        session = handle;
        closed_watch = g_dbus_connection_signal_subscribe(
            connection.get(), portal, "org.freedesktop.portal.Session", "Closed", session.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_gone, &closed, nullptr);
        const auto in_session = [this](GVariant* options) {
            return g_variant_new("(o@a{sv})", session.c_str(), options);
        };
        auto selected = request("SelectDevices", "asking for the keyboard", in_session,
                                [](GVariantBuilder* builder) {
                                    g_variant_builder_add(builder, "{sv}", "types",
                                                          g_variant_new_uint32(keyboard_device));
                                });
        if (!selected) return std::unexpected(selected.error());
        auto started =
            request("Start", "starting the remote desktop session", [this](GVariant* options) {
                return g_variant_new("(os@a{sv})", session.c_str(), "", options);
            });
        if (!started) return std::unexpected(started.error());
        // Stays 0 when the results name no devices, which then counts as not granted. The test is
        // on the keyboard's bit: 3 passes, 2 fails.
        std::uint32_t devices = 0;
        g_variant_lookup(started->get(), "devices", "u", &devices);
        if ((devices & keyboard_device) == 0) {
            return fail("starting the remote desktop session",
                        Error("the keyboard was not granted"));
        }
        return {};
    }
};

Result<std::unique_ptr<PortalSession>> PortalSession::start() {
    auto bus = std::make_unique<Bus>();
    // The connection's signals go to the context that is the thread's default as they are
    // subscribed to.
    g_main_context_push_thread_default(bus->context.get());
    auto started = bus->connect();
    if (started) started = bus->start_session();
    // Reached on success and failure alike, as both steps report through `started`; an early
    // return would leave the context pushed on the caller's thread.
    g_main_context_pop_thread_default(bus->context.get());
    if (!started) return std::unexpected(started.error());
    return std::unique_ptr<PortalSession>(new PortalSession(std::move(bus)));
}

PortalSession::PortalSession(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
PortalSession::~PortalSession() = default;

bool PortalSession::open() {
    // Closed and owner signals may have queued up since the last call, so they are handled before
    // `closed` is read; FALSE keeps this from blocking.
    while (g_main_context_iteration(bus_->context.get(), FALSE)) {
    }
    return !bus_->closed && !g_dbus_connection_is_closed(bus_->connection.get());
}

Result<void> PortalSession::key(std::uint32_t keysym, bool pressed) {
    GError* error = nullptr;
    // Blocks until the portal replies or 10 s pass, so a caller can keep keys in order by sending
    // one after another. The null stands for an empty options dictionary, and the keysym is cast
    // because the method takes a signed integer.
    Owned<GVariant> done(g_dbus_connection_call_sync(
        bus_->connection.get(), portal, portal_path, remote_desktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", bus_->session.c_str(), nullptr, static_cast<int>(keysym),
                      pressed ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error));
    if (!done) return std::unexpected(error_of("sending a key to the desktop portal", error));
    return {};
}

}  // namespace tavrel::typing
