/*
 * Hands out the compiled-in pages and registers the icon's bundle with GLib.
 */
#include "app/resources.hpp"

#include <gtk/gtk.h>

// Generated C, without a C++ guard.
extern "C" {
#include "tavrel_assets.h"
#include "tavrel_pages.h"
}

namespace tavrel::app {

webshell::OwnPages own_pages() {
    return {"tavrel", tavrel_pages_get_resource(), "/tavrel/ui"};
}

void register_assets() {
    g_resources_register(tavrel_assets_get_resource());
    // The path resolves only after the registration above; a failed load leaves the default icon
    // unset.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(icon_resource, nullptr)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

}  // namespace tavrel::app
