/*
 * Sets the web engine's DMA-BUF switch from whether the default screen is composited; no screen
 * counts as not composited.
 */
#include "shell/renderer.hpp"

#include <cstdlib>

#include <gdk/gdk.h>

namespace tavrel::shell {

void choose_renderer() {
    GdkScreen* screen = gdk_screen_get_default();
    const bool composited = screen && gdk_screen_is_composited(screen);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", composited ? "0" : "1", 0);
}

}  // namespace tavrel::shell
