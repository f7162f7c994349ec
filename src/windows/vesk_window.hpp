#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "webshell/shell.hpp"

// The vesk window: over the whole monitor, with its placement, its hit test and, without a
// compositing manager, the shape that shows only the vesk; on Wayland a layer surface whose
// input region is the vesk's disc. Main thread only.
namespace tavrel::windows {

// Where the vesk is drawn in its window, as its page reports it: the centre and the radius
// within which the pointer counts as over the vesk, in CSS pixels from the window's top-left.
struct Sphere {
    double x = 0;
    double y = 0;
    double r = 0;

    friend bool operator==(const Sphere&, const Sphere&) = default;
};

// Where the page draws the line's bubble, a rectangle with rounded corners, in CSS pixels from
// the window's top-left; no bubble while its width is 0. Reported only where nothing blends
// the window, since only there is it shown by the window's shape.
struct Bubble {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;  // of the corners

    friend bool operator==(const Bubble&, const Bubble&) = default;
};

// Before the display opens, since GTK starts Mesa's rasterizer as it opens it: one thread for
// it (without, the program's own process holds two idle ones per core, 0.5 MiB here). A value
// already in LP_NUM_THREADS stays.
void limit_rasterizer_threads();

// With the display open and before any webview exists: the engine's DMA-BUF renderer where a
// compositing manager runs, since its fallback leaves whatever moved or faded behind on a
// transparent window; the fallback without one, since only it keeps the content of a window
// shown through a shape; one thread for the software rasterizer; and where there is no GPU, the
// engine's painting on the CPU. A value already in WEBKIT_DISABLE_DMABUF_RENDERER, LP_NUM_THREADS,
// WEBKIT_SKIA_ENABLE_CPU_RENDERING or WEBKIT_SKIA_CPU_PAINTING_THREADS, even empty, stays.
// Returns the line for the log: which painting it chose and why.
std::string choose_renderer();

// The label of the vesk window in the shell.
inline constexpr std::string_view vesk_label = "main";

// The vesk window, titled `title`, showing the program's page "index.html". Click-through from
// the start. Whenever the page's web process ends, the window is placed again and the page
// loaded again in a new process (vesk_revival.hpp).
Result<webshell::Window*> open_vesk_window(webshell::Shell& shell, std::string_view title);

// Ends the vesk page's web process, for its page to be loaded again in a new one: the engine's
// sound output, once its sound server has gone, stays dead for the whole process. Runs after
// the call that asks for it has been answered.
void renew_vesk_page(webshell::Shell& shell);

// The vesk window's place and size on the screen, in logical pixels (the page's CSS pixels),
// and whether a compositing manager blends it with what lies below.
struct VeskFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool composited = true;
};
// None without a vesk window.
std::optional<VeskFrame> vesk_frame(webshell::Shell& shell);
// {"width":…,"height":…,"x":…,"y":…,"composited":…}: what the page lays the vesk out against.
std::string frame_payload(const VeskFrame& frame);
// The vesk page's event that its window was placed anew, with frame_payload.
inline constexpr std::string_view window_event = "vesk:window";

// Moves the vesk's web view where its page asks; the page keeps the view as small as what it
// draws, so that the engine composites only that much of the window.
void place_vesk_view(webshell::Shell& shell, const webshell::ViewRect& rect);

// After the vesk window opened (start-up does it once): makes it stay on every workspace, above the
// others, never focused, letting the pointer through; lets its page use the microphone; then puts
// it over the whole primary monitor (else, on Wayland, which names none, the compositor's first
// output; else the one it is on), fills the window with the view and
// tells the page its new frame. Later placements (Placement, the page's revival) only place it
// again. "no main window" when there is none, "no monitor to show the vesk on" without a monitor.
Result<void> place_window(webshell::Shell& shell);

// Places the vesk window again after a delay, and twice (at once and 400 ms later) whenever
// the screen's monitors change; tells the page when a compositing manager comes or goes.
// Failures are logged. Stops with this object.
class Placement {
  public:
    explicit Placement(webshell::Shell& shell);
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    ~Placement();

    void place_after(std::chrono::milliseconds delay);

  private:
    struct Pending;
    static void on_monitors_changed(GdkScreen*, gpointer self);
    static void on_composited_changed(GdkScreen*, gpointer self);

    webshell::Shell& shell_;
    std::shared_ptr<Placement*> alive_;  // pending runs hold it weakly
    gulong handler_ = 0;
    gulong composited_handler_ = 0;
};

// The page has said where the vesk is now. On Wayland the window then takes the pointer on the
// vesk's disc alone, and the compositor routes it there; on X11 the hit test follows the pointer
// instead and this does nothing.
void vesk_moved(webshell::Shell& shell, const Sphere& sphere);

// Whether the pointer at (cx, cy), in CSS pixels of the vesk window, is over the vesk. A
// pointer exactly on the circle is outside; so is every pointer while r is not positive.
bool over_sphere(const Sphere& sphere, double cx, double cy);

// On X11, every 40 ms: lets the pointer through the vesk window except while it is over the vesk,
// and, without a compositing manager, shows only the vesk's disc and the line's bubble (`bubble`,
// when given) so that the transparent rest of the window is not drawn black over the desktop.
// Stops with this object. Elsewhere it does nothing (vesk_moved).
//
// A GLib timeout on the main thread, since GTK may only be touched there; a pass only reads
// two positions and compares, and X is asked for a change only when the answer changes.
class HitTest {
  public:
    HitTest(webshell::Shell& shell, std::shared_ptr<const Sphere> sphere,
            std::shared_ptr<const Bubble> bubble = {});
    HitTest(const HitTest&) = delete;
    HitTest& operator=(const HitTest&) = delete;
    ~HitTest();

  private:
    // The delay before the next pass.
    std::chrono::milliseconds pass();
    void schedule(std::chrono::milliseconds delay);

    struct Shown {
        Sphere sphere;
        Bubble bubble;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    webshell::Shell& shell_;
    std::shared_ptr<const Sphere> sphere_;
    std::shared_ptr<const Bubble> bubble_;  // none: no bubble is shown by the shape
    bool ignoring_ = true;        // what the window was last asked: let the pointer through
    std::optional<Shown> shown_;  // what the window was last limited to
    guint source_ = 0;
};

}  // namespace tavrel::windows
