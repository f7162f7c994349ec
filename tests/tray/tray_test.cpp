#include "tray/tray.hpp"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/display_fixture.hpp"

namespace tavrel::tray {
namespace {

// The items of the tray's menu, by label, as the toolkit holds them: the menu is the child of
// a popup toplevel of its own.
std::vector<GtkWidget*> menu_items() {
    std::vector<GtkWidget*> items;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (!child || !GTK_IS_MENU(child)) continue;
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* c = children; c; c = c->next) {
            if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data)) items.push_back(GTK_WIDGET(c->data));
        }
        g_list_free(children);
    }
    g_list_free(toplevels);
    return items;
}

// A menu of the shape a program gives: a disabled first item, separators and a check item.
const std::vector<TrayItem> items = {
    {"version", "Tavrel 0.3.2", false},
    {},
    {"check", "Check for updates"},
    {"history", "History"},
    {"notes", "Notes"},
    {},
    {"autostart", "Start at login", true, true},
    {"quit", "Quit Tavrel"},
};

const Indicator indicator{"vesk", "Tavrel"};

TEST(Tray, MenuShowsTheVersionAndHandsOnTheChosenItem) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto icon = std::filesystem::temp_directory_path() /
                      ("tavrel-tray-test-" + std::to_string(getpid()) + ".png");
    std::ofstream(icon) << "icon";

    // The check item shows what `checked` says, whatever a click did to it.
    std::vector<std::string> chosen;
    bool at_login = true;
    auto tray = Tray::build(indicator, icon,
                            Menu(
                                items,
                                [&](std::string_view id) {
                                    chosen.emplace_back(id);
                                    if (id == "autostart") at_login = !at_login;
                                },
                                [&](std::string_view id) { return id == "autostart" && at_login; }),
                            {});
    ASSERT_TRUE(tray.has_value()) << tray.error().chain();
    const auto shown = menu_items();
    ASSERT_EQ(shown.size(), 6u);
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(shown[4]));
    const auto checked = [&] {
        return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(shown[4])) == TRUE;
    };
    EXPECT_TRUE(checked());
    // Clicked as a user would: an item that is not sensitive takes no click.
    for (GtkWidget* item : shown) {
        if (gtk_widget_is_sensitive(item)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    EXPECT_FALSE(gtk_widget_is_sensitive(shown[0]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(shown[0])), "Tavrel 0.3.2");
    EXPECT_EQ(chosen, (std::vector<std::string>{"check", "history", "notes", "autostart", "quit"}));
    EXPECT_FALSE(checked());
    at_login = true;  // changed elsewhere: the menu shows it when it opens
    g_signal_emit_by_name(gtk_widget_get_parent(shown[4]), "show");
    EXPECT_TRUE(checked());

    std::filesystem::remove(icon);
}

// Whether a system tray owns the selection through which XEmbed icons dock on screen 0.
bool xembed_tray_owns_the_screen() {
    GdkDisplay* display = gdk_display_get_default();
    return XGetSelectionOwner(
               GDK_DISPLAY_XDISPLAY(display),
               gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_S0")) != None;
}

// Whether one of this program's toplevels is an icon docked in an XEmbed tray: where no
// StatusNotifier watcher runs, the indicator shows itself that way.
bool icon_docked() {
    bool docked = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        docked = docked || (GTK_IS_PLUG(t->data) && gtk_plug_get_embedded(GTK_PLUG(t->data)));
    }
    g_list_free(toplevels);
    return docked;
}

// The session bus has no StatusNotifier watcher here: an XEmbed tray (trayer) counts as the
// host that shows the icon; without one, nothing does, and the tray says so once.
TEST(Tray, AnXEmbedTrayShowsTheIconWhereNoWatcherRuns) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto icon = std::filesystem::temp_directory_path() /
                      ("tavrel-tray-xembed-" + std::to_string(getpid()) + ".png");
    std::ofstream(icon) << "icon";
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host ? "trayer" : "no host");
        std::optional<test::Child> trayer;
        if (host) {
            trayer.emplace(std::vector<std::string>{"trayer", "--edge", "bottom", "--align",
                                                    "right", "--widthtype", "request"});
            ASSERT_TRUE(test::spin_until(xembed_tray_owns_the_screen, 5s));
        } else {
            ASSERT_TRUE(test::spin_until([] { return !xembed_tray_owns_the_screen(); }, 5s));
        }
        int unseen = 0;
        auto tray = Tray::build(indicator, icon, Menu(items, {}), [&] { ++unseen; });
        ASSERT_TRUE(tray.has_value()) << tray.error().chain();
        EXPECT_EQ(test::spin_until(icon_docked, host ? 5s : 1s), host);
        EXPECT_EQ(unseen, host ? 0 : 1);
        if (host) {
            // The tray goes while the icon is docked in it: the icon leaves it, and the
            // process lives on (GDK would end it on the BadWindow that follows).
            trayer.reset();
            EXPECT_TRUE(test::spin_until([] { return !icon_docked(); }, 5s));
            // Kept, as the program keeps its tray for the life of the process: the indicator
            // library crashes when it is destroyed after its XEmbed tray went.
            (void)new Tray(std::move(*tray));
        }
    }
    std::filesystem::remove(icon);
}

TEST(Tray, WithoutItsIconThereIsNoTray) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto tray = Tray::build(indicator, "/nonexistent/tavrel.png", Menu(items, {}), {});
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().message(), "no bundled icon for the tray");
}

}  // namespace
}  // namespace tavrel::tray
