#pragma once

#include <gio/gio.h>

// A StatusNotifier watcher with a host, on the test's session bus, standing in for a desktop
// panel (none is installed here): it takes the watcher's name, says a host is registered and
// accepts the items that register. Main thread; gives the name up with this object.
namespace tavrel::test {

class TrayHost {
  public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Whether the bus gave this the watcher's name (waits for the answer).
    bool owns_name();

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer);

    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
    enum class Name { Asked, Owned, Refused } state_ = Name::Asked;
};

}  // namespace tavrel::test
