/*
 * Serves org.freedesktop.Notifications on the session bus from inside the test process. The
 * constructor registers the object, claims the name and waits until it is owned; from then on
 * on_call stores the texts of each Notify and either answers it or holds it back, as `replies_`
 * says. Both the name callback and the calls are dispatched by the main context, so they share the
 * object's fields without a lock. The destructor answers what was held back before it leaves the
 * bus.
 */
#include "app/notification_server.hpp"

#include <stdexcept>

#include "support/display_fixture.hpp"

namespace tavrel::test {
namespace {

constexpr const char* interface_xml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/> <arg direction="in" type="u"/>
      <arg direction="in" type="s"/> <arg direction="in" type="s"/>
      <arg direction="in" type="s"/> <arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/> <arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>
</node>)";

}  // namespace

NotificationServer::NotificationServer(Replies replies) : replies_(replies) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) throw std::runtime_error("no session bus");
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that finds the name also finds the
    // object. `this` is handed over as user data, so the server must stay at one address.
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<NotificationServer*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    // Ownership is reported through a callback, which needs the main context to run; `owned_`
    // turns true there.
    if (!spin_until([this] { return owned_; })) throw std::runtime_error("name not owned");
}

NotificationServer::~NotificationServer() {
    // Returning an error consumes the invocation and frees a caller still waiting. The flush below
    // sends these replies before the connection reference is dropped.
    for (GDBusMethodInvocation* call : unanswered_) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                   "the test ended");
    }
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

void NotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<NotificationServer*>(self);
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    // The `&s` strings point into `parameters`, and push_back copies them. The null arguments skip
    // the actions, hints and timeout.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  nullptr, nullptr, nullptr);
    server->received_.push_back({app, summary, body});
    if (server->replies_ == Replies::Never) {
        server->unanswered_.push_back(invocation);
    } else {
        // Answering consumes the invocation. The id is the count including this call, so the first
        // is 1; the protocol does not allow 0.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u)", static_cast<guint32>(server->received_.size())));
    }
}

}  // namespace tavrel::test
