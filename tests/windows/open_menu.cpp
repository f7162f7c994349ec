/*
 * Finds a menu, its items and the point to click by walking GTK's own widgets. The widgets
 * returned still belong to GTK, so only the lists are freed here.
 */
#include "windows/open_menu.hpp"

namespace tavrel::test {

GtkWidget* menu_item(GtkMenu* menu, std::string_view label) {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) continue;
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
        // The whole label must match; of several equal ones the last wins.
        if (text && text == label) found = GTK_WIDGET(c->data);
    }
    g_list_free(children);
    return found;
}

GtkMenu* open_menu(Whose whose) {
    GtkMenu* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        // Only a mapped popup counts as up; Ours also needs the quit item inside.
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(t->data)) &&
            (whose == Whose::Any || menu_item(GTK_MENU(child), "Quit Tavrel")))
            found = GTK_MENU(child);
    }
    g_list_free(toplevels);
    return found;
}

std::optional<std::pair<int, int>> item_on_screen(GtkMenu* menu, std::string_view label) {
    GtkWidget* item = menu_item(menu, label);
    if (!item) return std::nullopt;
    GtkWidget* top = gtk_widget_get_toplevel(item);
    int x = 0, y = 0, left = 0, upper = 0;
    if (!gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y)) return std::nullopt;
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &upper);
    // For a popup at (100, 50) with an item at (0, 30) in it, 120 by 24 in size, this gives (160,
    // 92).
    return std::pair{left + x + gtk_widget_get_allocated_width(item) / 2,
                     upper + y + gtk_widget_get_allocated_height(item) / 2};
}

}  // namespace tavrel::test
