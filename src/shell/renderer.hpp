#pragma once

// The web engine's renderer for the vesk window, chosen once before the engine starts.
namespace tavrel::shell {

// With the display open and before any webview exists: the engine's DMA-BUF renderer where a
// compositing manager runs, since its fallback leaves whatever moved or faded behind on a
// transparent window; the fallback without one, since only it keeps the content of a window
// shown through a shape. A value already in WEBKIT_DISABLE_DMABUF_RENDERER, even empty, stays.
void choose_renderer();

}  // namespace tavrel::shell
