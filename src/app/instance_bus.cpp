/*
 * Makes the program a single instance on the session bus and lets other processes ask it for
 * actions. A process first calls join, then another_runs tells it whether to call tell_running_one
 * or to stay and call serve. Bus signals reach the static callbacks in Parts, which run the
 * handlers that serve stored there. A command-line request takes a separate route: ask_running_one
 * registers nothing and calls the running program's exported action directly.
 */
#include "app/instance_bus.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/config.hpp"
#include "util/log.hpp"

namespace tavrel::app {
namespace {

// Both the registration in join and the lookup in Parts::action use this table, so a new row is
// registered and routed without further code. It needs only a member of RemoteHandlers to point
// to.
constexpr RemoteAction actions_table[] = {
    {"talk", "a turn starts or ends, as with the talk key", &RemoteHandlers::talk},
    {"dictate", "dictation: what you say is typed", &RemoteHandlers::dictate},
    {"record", "notes: a new note starts", &RemoteHandlers::record},
    {"normal", "back to conversation", &RemoteHandlers::normal},
    {"history", "opens the history", &RemoteHandlers::history},
    {"quit", "ends Tavrel, as \"Quit Tavrel\" in its menu does", &RemoteHandlers::quit},
};

// Where GApplication exports a program with this identifier: its dots become slashes.
std::string object_path() {
    std::string path = "/" + std::string(config::identifier);
    for (char& c : path) {
        if (c == '.') c = '/';
        // D-Bus object paths allow letters, digits, underscores and slashes, but no hyphens. An
        // identifier "a.b-c" gives "/a/b_c".
        if (c == '-') c = '_';
    }
    return path;
}

}  // namespace

std::span<const RemoteAction> remote_actions() {
    return actions_table;
}

// The state the signal callbacks work on. They hold its raw address, so it lives on the heap:
// moving an InstanceBus moves the pointer and leaves the address valid.
struct InstanceBus::Parts {
    GApplication* application = nullptr;
    std::function<void()> another_start;
    RemoteHandlers handlers;

    ~Parts() {
        if (application) g_object_unref(application);
    }

    static void activated(GApplication*, gpointer self) {
        auto& parts = *static_cast<Parts*>(self);
        // Empty until serve is called; a start reported before that is dropped.
        if (parts.another_start) parts.another_start();
    }

    // The parameter is ignored because join registers the actions without a parameter type.
    static void action(GSimpleAction* simple, GVariant*, gpointer self) {
        auto& parts = *static_cast<Parts*>(self);
        const std::string_view name = g_action_get_name(G_ACTION(simple));
        log::program().info("asked on the session bus: {}", name);
        const auto found = std::ranges::find(actions_table, name, &RemoteAction::name);
        if (found == std::end(actions_table)) return;  // only the table's are registered
        // A handler may be empty, before serve or when the caller gave none; the request is then
        // logged rather than called, as calling an empty std::function throws.
        if (const auto& handler = parts.handlers.*found->handler) {
            handler();
        } else {
            log::program().warn("nothing does {} yet", name);
        }
    }
};

Result<InstanceBus> InstanceBus::join() {
    // GApplication would carry on as the only copy without a bus, and say nothing of it.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("no session bus", Error(error->message));

    auto parts = std::make_unique<Parts>();
    const std::string id(config::identifier);
    parts->application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(parts->application, "activate", G_CALLBACK(&Parts::activated), parts.get());
    // The actions are added before registration, so they are already there when the first request
    // can arrive under the name.
    for (const RemoteAction& a : actions_table) {
        const std::string name(a.name);
        GSimpleAction* simple = g_simple_action_new(name.c_str(), nullptr);
        g_signal_connect(simple, "activate", G_CALLBACK(&Parts::action), parts.get());
        g_action_map_add_action(G_ACTION_MAP(parts->application), G_ACTION(simple));
        // The action map holds its own reference, so the one from g_simple_action_new is given up
        // here.
        g_object_unref(simple);
    }
    // Finding the name already owned is not an error: registration succeeds and the application is
    // marked remote, which another_runs reads.
    if (!g_application_register(parts->application, nullptr, &error)) {
        return fail("registering " + id + " on the session bus", Error(error->message));
    }
    return InstanceBus(std::move(parts));
}

InstanceBus::InstanceBus(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
InstanceBus::InstanceBus(InstanceBus&&) noexcept = default;
InstanceBus::~InstanceBus() = default;

bool InstanceBus::another_runs() const {
    return g_application_get_is_remote(parts_->application);
}

void InstanceBus::tell_running_one() {
    // On a remote application this forwards the activation to the owner of the name, where it
    // arrives in Parts::activated.
    g_application_activate(parts_->application);
    // The call is only queued: it must leave before this process ends.
    flush();
}

void InstanceBus::flush() {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_application_get_dbus_connection(parts_->application);
    // Blocks until the queued messages are written out. A failure is only logged, so callers
    // cannot tell that a message was lost.
    if (bus && !g_dbus_connection_flush_sync(bus, nullptr, &error)) {
        log::program().warn("the session bus: {}", error->message);
    }
}

void InstanceBus::serve(std::function<void()> another_start, RemoteHandlers handlers) {
    // The callbacks read these members at each call, so the new handlers apply without
    // reconnecting the signals.
    parts_->another_start = std::move(another_start);
    parts_->handlers = std::move(handlers);
}

int ask_running_one(std::string_view action) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        fmt::print(stderr, "tavrel: no session bus to reach {} on: {}\n", config::product_name,
                   error->message);
        return 1;
    }
    // Copies, because the C calls below need terminated strings and a string_view does not promise
    // one.
    const std::string id(config::identifier), name(action), path = object_path();
    // No platform data and no parameter: what a desktop's launcher sends for an action.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, id.c_str(), path.c_str(), "org.freedesktop.Application", "ActivateAction",
        g_variant_new("(s@av@a{sv})", name.c_str(),
                      g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    // The reply carries no result; that it came at all means success. The no-auto-start flag above
    // keeps the bus from launching the program just to answer.
    if (reply) return 0;
    // Both errors mean that nobody owns the name, so the user gets a plain message. Others, such
    // as a timeout, are reported with their reason.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        fmt::print(stderr, "{} is not running\n", config::product_name);
    } else {
        fmt::print(stderr, "tavrel: the running {} did not answer: {}\n", config::product_name,
                   error->message);
    }
    return 1;
}

}  // namespace tavrel::app
