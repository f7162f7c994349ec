// A small GTK 3 window with one text entry, the receiver most users type into. It records what
// the entry holds in the file named by its first argument after every change, writes its X window
// id to "<file>.xid" once mapped (on Wayland it creates "<file>.mapped" instead), creates
// "<file>.focused" when the entry has the keyboard focus and adds a line "x y" to
// "<file>.presses" for every button press it takes, in the screen's pixels (on Wayland: from its
// window's corner). On X11, or on Wayland when the second argument says "wayland". Titled
// "typing test", or what ENTRY_WINDOW_TITLE says.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string output;

// Written in place and renamed, without the flush to disk g_file_set_contents may do: a slow
// recorder would hold up the main loop and make the entry itself lose keys.
void record(GtkEditable* entry, gpointer) {
    const std::string partial = output + ".partial";
    if (FILE* file = std::fopen(partial.c_str(), "wb")) {
        std::fputs(gtk_entry_get_text(GTK_ENTRY(entry)), file);
        std::fclose(file);
        std::rename(partial.c_str(), output.c_str());
    }
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer) {
    if (!GDK_IS_X11_WINDOW(gtk_widget_get_window(window))) {
        g_file_set_contents((output + ".mapped").c_str(), "", 0, nullptr);
        return FALSE;
    }
    const std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    g_file_set_contents((output + ".xid").c_str(), xid.c_str(), -1, nullptr);
    return FALSE;
}

gboolean focused(GtkWidget*, GdkEvent*, gpointer) {
    g_file_set_contents((output + ".focused").c_str(), "", 0, nullptr);
    return FALSE;
}

// Every press, before any widget sees it: the entry's own gestures take them.
void handle(GdkEvent* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS) {
        if (FILE* file = std::fopen((output + ".presses").c_str(), "ab")) {
            std::fprintf(file, "%d %d\n", static_cast<int>(event->button.x_root),
                         static_cast<int>(event->button.y_root));
            std::fclose(file);
        }
    }
    gtk_main_do_event(event);
}

}  // namespace

int main(int argc, char** argv) {
    const bool wayland = argc == 3 && std::string(argv[2]) == "wayland";
    gdk_set_allowed_backends(wayland ? "wayland" : "x11");
    gtk_init(&argc, &argv);
    if (argc != 2 && !wayland) return 2;
    output = argv[1];
    g_file_set_contents(output.c_str(), "", 0, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const char* title = std::getenv("ENTRY_WINDOW_TITLE");
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "typing test");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(record), nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(focused), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gdk_event_handler_set(handle, nullptr, nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
