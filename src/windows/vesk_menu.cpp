#include "windows/vesk_menu.hpp"

#include <cmath>

#include "windows/vesk_window.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <gdk/gdkx.h>

namespace tavrel::windows {
namespace {

// A long press opens the menu while the button is still down, and on X11 the menu's grab takes
// the release: the web view, never told, would take the next press for more of the same one and
// lose that tap. So it is told first.
void release_held_button(webshell::Window& window, GdkDevice* pointer, double x, double y) {
    GtkWidget* view = GTK_WIDGET(window.web_view());
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target) return;
    GdkModifierType state{};
    gdk_device_get_state(pointer, target, nullptr, &state);
    if (!(state & GDK_BUTTON1_MASK)) return;
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(window.gtk()), view,
                                     static_cast<int>(std::lround(x)),
                                     static_cast<int>(std::lround(y)), &view_x, &view_y);
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(target));
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.button = 1;
    release->button.state = state;
    release->button.x = view_x;
    release->button.y = view_y;
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(target, view_x, view_y, &root_x, &root_y);
    release->button.x_root = root_x;
    release->button.y_root = root_y;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(view, release);
    gdk_event_free(release);
}

}  // namespace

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
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(vesk))) {
        release_held_button(*window, gdk_seat_get_pointer(seat), x, y);
    }
    // Beside the point the page reported: there the pointer is.
    const GdkRectangle point{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), 1,
                             1};
    gtk_menu_popup_at_rect(GTK_MENU(menus->data), native, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

}  // namespace tavrel::windows
