#include "tray/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

namespace tavrel::tray {

std::vector<TrayItem> tray_menu(std::string_view version) {
    return {
        {"version", fmt::format("Tavrel {}", version), false},
        {},
        {"check", "Check for updates"},
        {"history", "History"},
        {"notes", "Notes"},
        {},
        {"quit", "Quit Tavrel"},
    };
}

struct Tray::Parts {
    Handler handler;
    AppIndicator* indicator = nullptr;

    ~Parts() {
        if (indicator) g_object_unref(indicator);
    }
};

namespace {

struct Choice {
    Tray::Handler* handler;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* choice = static_cast<const Choice*>(data);
    (*choice->handler)(choice->id);
}

void free_choice(gpointer data, GClosure*) {
    delete static_cast<Choice*>(data);
}

}  // namespace

Result<Tray> Tray::build(const std::filesystem::path& icon, std::vector<TrayItem> items,
                         Handler handler) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(icon, ec)) return fail("no bundled icon for the tray");

    auto parts = std::make_shared<Parts>();
    parts->handler = std::move(handler);
    GtkWidget* menu = gtk_menu_new();
    for (const TrayItem& item : items) {
        if (item.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate),
                              new Choice{&parts->handler, item.id}, free_choice, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);

    parts->indicator =
        app_indicator_new("vesk", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(parts->indicator, "Tavrel");  // the tooltip where the host shows one
    app_indicator_set_menu(parts->indicator, GTK_MENU(menu));
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return Tray(std::move(parts));
}

}  // namespace tavrel::tray
