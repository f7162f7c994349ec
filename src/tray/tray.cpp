#include "tray/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include <fmt/format.h>
#include <gdk/gdkx.h>

namespace tavrel::tray {
namespace {

// Without a StatusNotifier watcher the indicator falls back to an XEmbed icon, which a tray that
// owns the screen's system-tray selection (trayer, stalonetray) shows.
bool xembed_tray_runs() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", XDefaultScreen(x));
    return XGetSelectionOwner(
               x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

// An icon docked in an XEmbed tray lives inside the tray's window, which goes when the tray goes
// (it quits, restarts, is killed): GTK's next request on the icon then fails with BadWindow, and
// GDK ends the process on an X error that no trap expected. One trap that is never popped takes,
// for the life of the process, the errors that no inner trap takes; inner traps keep theirs.
void outlive_the_trays_window() {
    static bool armed = false;  // main thread only
    GdkDisplay* display = gdk_display_get_default();
    if (armed || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    gdk_x11_display_error_trap_push(display);
    armed = true;
}

}  // namespace

struct Menu::Parts {
    Handler handler;
    Checked checked;
    GtkWidget* menu = nullptr;  // own reference
    // Kept for check items alone, so that their state can be set later without walking the menu.
    struct Check {
        GtkCheckMenuItem* item;  // owned by the menu
        std::string id;
        gulong chosen = 0;  // its activation handler
    };
    std::vector<Check> checks;

    // Shows each check item's state as `checked` tells it. Setting the state activates the
    // item, which must not count as choosing it.
    void show_states() const {
        for (const Check& c : checks) {
            g_signal_handler_block(c.item, c.chosen);
            // Without a `checked` callback the item is shown unticked.
            gtk_check_menu_item_set_active(c.item, checked && checked(c.id));
            g_signal_handler_unblock(c.item, c.chosen);
        }
    }
    // What an item's activation carries.
    struct Choice {
        const Parts* parts;
        std::string id;
    };
    static void on_activate(GtkMenuItem*, gpointer data);
    static void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

    // Destroying the menu, not just dropping the reference, disconnects the handlers that point to
    // these parts, even if something else still holds the menu.
    ~Parts() {
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }
};

void Menu::Parts::on_activate(GtkMenuItem*, gpointer data) {
    const auto* choice = static_cast<const Choice*>(data);
    // The handler runs first, so that the states asked for next include its change. If it could
    // not make the change, the tick that GTK toggled on the click is put back.
    choice->parts->handler(choice->id);
    choice->parts->show_states();
}

Menu::Menu(const std::vector<TrayItem>& items, Handler handler, Checked checked)
    : parts_(std::make_shared<Parts>()) {
    parts_->handler = std::move(handler);
    parts_->checked = std::move(checked);
    // A new menu has a floating reference; sinking it makes it ours, to be released in ~Parts.
    parts_->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (const TrayItem& item : items) {
        if (item.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(parts_->menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = item.check ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                      : gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        // The choice is freed by its closure when the handler is disconnected, at the latest with
        // the item. The handler id is kept so that show_states can block it.
        const gulong chosen = g_signal_connect_data(
            entry, "activate", G_CALLBACK(Parts::on_activate),
            new Parts::Choice{parts_.get(), item.id}, Parts::free_choice, GConnectFlags{});
        if (item.check) parts_->checks.push_back({GTK_CHECK_MENU_ITEM(entry), item.id, chosen});
        gtk_menu_shell_append(GTK_MENU_SHELL(parts_->menu), entry);
    }
    parts_->show_states();
    g_signal_connect_swapped(parts_->menu, "show",
                             G_CALLBACK(+[](Parts* parts) { parts->show_states(); }), parts_.get());
    // For a GtkMenu this makes the items visible and does not pop up the menu itself.
    gtk_widget_show_all(parts_->menu);
}

GtkMenu* Menu::gtk() const {
    return GTK_MENU(parts_->menu);
}

struct Tray::Parts {
    Menu menu;
    std::function<void()> unseen;  // emptied once called
    AppIndicator* indicator = nullptr;
    guint watch = 0;

    void tell_unseen() {
        // The callback is taken out before it is called, so a watcher that comes and goes again
        // finds nothing left to call.
        if (auto call = std::exchange(unseen, nullptr)) call();
    }

    ~Parts() {
        // The watch goes first because its callback points here; the menu member is destroyed
        // after this body, once our indicator reference is dropped.
        if (watch) g_bus_unwatch_name(watch);
        if (indicator) g_object_unref(indicator);
    }
};

Result<Tray> Tray::build(const Indicator& indicator, const std::filesystem::path& icon, Menu menu,
                         std::function<void()> unseen) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(icon, ec)) return fail("no bundled icon for the tray");

    outlive_the_trays_window();
    auto parts = std::make_shared<Parts>(std::move(menu), std::move(unseen));
    parts->indicator = app_indicator_new(indicator.id.c_str(), icon.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(parts->indicator, indicator.title.c_str());
    app_indicator_set_menu(parts->indicator, parts->menu.gtk());
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);

    // The indicator itself stays silent without a host: ask the bus, which answers once at
    // once and again whenever the watcher goes, and then the screen.
    parts->watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer self) {
            if (!xembed_tray_runs()) static_cast<Parts*>(self)->tell_unseen();
        },
        parts.get(), nullptr);
    return Tray(std::move(parts));
}

const Menu& Tray::menu() const {
    return parts_->menu;
}

}  // namespace tavrel::tray
