/*
 * Plays the watcher on the session bus with fixed answers and keeps no record of what registers.
 * The constructor exports the object and asks for the name; the bus's answer comes through the
 * main loop and moves state_, which owns_name() waits on.
 */
#include "tray/watcher.hpp"

#include "support/display_fixture.hpp"
#include "tray/tray.hpp"

namespace tavrel::test {
namespace {

// GDBus checks calls and property reads against this description before it hands them to the
// handlers.
constexpr const char* interface_xml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

}  // namespace

TrayHost::TrayHost() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // Without a bus state_ stays Asked, and owns_name() gives false once its wait has run out.
    if (!bus_) return;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    // Exported before the name is asked for, so that a client that sees the name appear finds the
    // object.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(
        bus_, tray::watcher_name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<TrayHost*>(self)->state_ = Name::Owned;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<TrayHost*>(self)->state_ = Name::Refused;
        },
        this, nullptr);
}

TrayHost::~TrayHost() {
    // Undone in the reverse order, with the connection last as both steps before it need it.
    if (name_) g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) g_object_unref(bus_);
}

bool TrayHost::owns_name() {
    spin_until([&] { return state_ != Name::Asked; });
    return state_ == Name::Owned;
}

void TrayHost::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    // The null value makes an empty reply, as the methods declare no out argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);  // every registration is taken
}

GVariant* TrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer) {
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    // With a length of 0 the null pointer is not read: an empty array of strings.
    return g_variant_new_strv(nullptr, 0);  // RegisteredStatusNotifierItems
}

}  // namespace tavrel::test
