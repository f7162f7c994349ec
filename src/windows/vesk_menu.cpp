#include "windows/vesk_menu.hpp"

#include <cmath>

#include "windows/vesk_window.hpp"

namespace tavrel::windows {

Result<void> attach_vesk_menu(webshell::Shell& shell, GtkMenu* menu) {
    webshell::Window* window = shell.window(vesk_label);
    if (!window) return fail("no main window");
    GtkWidget* vesk = GTK_WIDGET(window->gtk());
    if (GtkWidget* before = gtk_menu_get_attach_widget(menu); before != vesk) {
        if (before) gtk_menu_detach(menu);
        gtk_menu_attach_to_widget(menu, vesk, nullptr);
    }
    return {};
}

Result<void> open_vesk_menu(webshell::Shell& shell, double x, double y) {
    webshell::Window* window = shell.window(vesk_label);
    if (!window) return fail("no main window");
    GtkWidget* vesk = GTK_WIDGET(window->gtk());
    GList* menus = gtk_menu_get_for_attach_widget(vesk);  // not ours to free
    GdkWindow* native = gtk_widget_get_window(vesk);
    if (!menus || !native) return fail("no menu on the vesk");
    // The page's request carries no event of the toolkit's, from which the menu takes the
    // device to grab and the time: a stand-in press of no button, on the pointer, now.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(native));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = x;
    trigger->button.y = y;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(vesk));
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    // Beside the point the page reported: there the pointer is.
    const GdkRectangle point{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), 1,
                             1};
    gtk_menu_popup_at_rect(GTK_MENU(menus->data), native, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

}  // namespace tavrel::windows
