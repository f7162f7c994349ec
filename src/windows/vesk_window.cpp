#include "windows/vesk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/log.hpp"
#include "windows/vesk_revival.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavrel::windows {

using namespace std::chrono_literals;
using webshell::Pointer;
using webshell::Shell;
using webshell::ViewRect;
using webshell::Window;
using webshell::WindowKind;

namespace {

constexpr auto pass_interval = 40ms;
// Added to pass_interval after a failed read, so the warnings come about every 2 s and not 25
// times a second.
constexpr auto failed_read_pause = 2s;
constexpr auto second_placement = 400ms;

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The vesk page listens to the microphone; every other request gets the engine's answer.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    webkit_permission_request_allow(request);
    // TRUE ends the signal's emission, so the engine's default handler does not decide the same
    // request again.
    return TRUE;
}

struct Point {
    int x, y;
};

// Where the pointer is from the window's corner, in the X server's pixels: one round trip, which
// a pass makes 25 times a second whether or not anything moved.
Result<Point> pointer_in(GdkWindow* window) {
    if (!window) return fail("the window is not on the screen");
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, own_x = 0, own_y = 0;
    unsigned mask = 0;
    gdk_x11_display_error_trap_push(display);
    const bool same_screen = XQueryPointer(x, GDK_WINDOW_XID(window), &root, &child, &root_x,
                                           &root_y, &own_x, &own_y, &mask);
    // The reply has come, and with it any error: popping the trap waits for nothing more.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        return fail("the window is gone from the X server");
    }
    if (!same_screen) return fail("the pointer is on another screen");
    return Point{own_x, own_y};
}

// The disc of the sphere, row by row, in the window's pixels.
cairo_region_t* disc(const Sphere& sphere) {
    // The caller owns the region and has to destroy it, the empty one too.
    cairo_region_t* region = cairo_region_create();
    // Written as a negation so that a radius that is not a number also gives the empty region.
    if (!(sphere.r > 0)) return region;
    for (int row = static_cast<int>(std::floor(sphere.y - sphere.r));
         row < static_cast<int>(std::ceil(sphere.y + sphere.r)); ++row) {
        // Each row is measured at its middle. For a centre of (10, 10) and r 2, row 8 has dy -1.5
        // and half 1.32, so it covers 9 up to 11; row 9 has dy -0.5 and half 1.94, so it covers 8
        // up to 12. The right end is exclusive.
        const double dy = row + 0.5 - sphere.y;
        // The first and last rows may only graze the circle with their middle outside it; the root
        // below would then be of a negative number.
        if (std::abs(dy) >= sphere.r) continue;
        const double half = std::sqrt(sphere.r * sphere.r - dy * dy);
        const int left = static_cast<int>(std::lround(sphere.x - half));
        const int right = static_cast<int>(std::lround(sphere.x + half));
        if (right <= left) continue;
        const cairo_rectangle_int_t span{left, row, right - left, 1};
        cairo_region_union_rectangle(region, &span);
    }
    return region;
}

// Adds the bubble, its corners rounded, row by row: a square corner would show black beside
// the bubble's rounded one.
void add_bubble(cairo_region_t* region, const Bubble& bubble) {
    if (!(bubble.width > 0 && bubble.height > 0)) return;
    const double radius = std::clamp(bubble.radius, 0.0, std::min(bubble.width, bubble.height) / 2);
    const double bottom = bubble.y + bubble.height;
    for (int row = static_cast<int>(std::floor(bubble.y));
         row < static_cast<int>(std::ceil(bottom)); ++row) {
        const double centre = row + 0.5;
        // How far this row lies within a corner's height, and so how far the arc cuts in.
        const double dy = std::max({0.0, bubble.y + radius - centre, centre - (bottom - radius)});
        const double cut =
            dy > 0 ? radius - std::sqrt(std::max(0.0, radius * radius - dy * dy)) : 0;
        const int left = static_cast<int>(std::floor(bubble.x + cut));
        const int right = static_cast<int>(std::ceil(bubble.x + bubble.width - cut));
        if (right <= left) continue;
        const cairo_rectangle_int_t span{left, row, right - left, 1};
        cairo_region_union_rectangle(region, &span);
    }
}

// What stays true of the vesk window however often it is placed: on every workspace, never
// focused, its page allowed the microphone and drawing its canvas without acceleration.
void configure(Window& window) {
    GtkWindow* gtk = window.gtk();
    gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_stick(gtk);
    gtk_window_set_accept_focus(gtk, FALSE);
    gtk_window_set_focus_on_map(gtk, FALSE);

    WebKitWebView* view = window.web_view();
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view), FALSE);
    // One handler, however often the window is configured.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_permission), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
}

// The first DRM render node that opens, the GPU the engine would composite on; none where
// only the software rasterizer is there (a virtual display, a container) or the node is a
// virtual one, which renders on the CPU as well.
std::optional<std::string> render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        const auto driver =
            std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", error);
        if (!error && driver.filename() == "vgem") continue;
        const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        close(fd);
        return entry.path().string();
    }
    return std::nullopt;
}

// Whether Mesa is told to use its software rasterizer even with a GPU there.
bool forced_software() {
    const char* always = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const char* driver = std::getenv("GALLIUM_DRIVER");
    const std::string_view gallium = driver ? driver : "";
    return (always && *always && std::string_view(always) != "0") || gallium == "llvmpipe" ||
           gallium == "softpipe";
}

bool on_x11(Window& window) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window.gtk())));
}

// Covers the primary monitor (else the one the window is on), lets the pointer through until the
// hit test says otherwise, and tells the page its new frame.
Result<void> place(Shell& shell) {
    Window* window = shell.window(vesk_label);
    if (!window) return fail("no main window");
    // On Wayland the input region stays the vesk's disc: no hit test would take it back.
    if (on_x11(*window)) window->set_pointer(Pointer::PassThrough);

    GtkWindow* gtk = window->gtk();
    gtk_widget_realize(GTK_WIDGET(gtk));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Wayland names no primary output; the compositor's first one stands for it.
    if (!monitor && !GDK_IS_X11_DISPLAY(display)) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor && native) monitor = gdk_display_get_monitor_at_window(display, native);
    if (!monitor) return fail("no monitor to show the vesk on");

    const GdkRectangle covered = window->cover(monitor);
    // Filled again, until the page, told of its new frame, asks for its place in it.
    window->place_view({0, 0, covered.width, covered.height});
    if (auto frame = vesk_frame(shell)) shell.emit(window_event, frame_payload(*frame));
    return {};
}

void place_logged(Shell& shell) {
    if (auto placed = place(shell); !placed) {
        log::program().error("placing window: {}", placed.error().chain());
    }
}
}  // namespace

void limit_rasterizer_threads() {
    // Mesa's software rasterizer, where there is no GPU, wakes a thread per core for every frame;
    // for a view the vesk's size that costs more than it saves (measured: half the vesk's CPU
    // at rest). Hardware drivers ignore it.
    setenv("LP_NUM_THREADS", "1", 0);
}

std::string choose_renderer() {
    GdkScreen* screen = gdk_screen_get_default();
    const bool composited = screen && gdk_screen_is_composited(screen);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", composited ? "0" : "1", 0);
    limit_rasterizer_threads();

    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
        return "renderer: as WEBKIT_SKIA_ENABLE_CPU_RENDERING says";
    }
    const std::optional<std::string> gpu = render_node();
    if (gpu && !forced_software()) return fmt::format("renderer: the GPU, through {}", *gpu);
    // Compositing on the software rasterizer costs more than the engine's own CPU painting of
    // the same pixels (measured: a quarter to a third of the vesk's CPU in every scene), and
    // painting on threads of its own gains nothing for a view the vesk's size.
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", 0);
    return gpu ? "renderer: painting on the CPU, since Mesa is told to render in software"
               : "renderer: painting on the CPU, since there is no GPU (no DRM render node)";
}

Result<Window*> open_vesk_window(Shell& shell, std::string_view title) {
    auto opened =
        shell.open({.label = std::string(vesk_label),
                    .url = shell.own_pages().url("index.html"),
                    .title = std::string(title),
                    .width = 560,
                    .height = 300,
                    .resizable = false,
                    .decorated = false,
                    .transparent = true,
                    .always_on_top = true,
                    .utility = true,
                    .skip_taskbar = true,
                    .focusable = false,
                    .visible = true,
                    .autoplay = true,
                    // A window manager's frame would take the clicks the window lets through.
                    .kind = WindowKind::Overlay,
                    // The view fills the window until the page has placed it.
                    .view = ViewRect{0, 0, 560, 300}});
    if (!opened) return opened;
    revive_on_process_end((*opened)->web_view(), [&shell] {
        Window* window = shell.window(vesk_label);
        if (!window) return;
        // The page lays itself out against the window it finds, which its old view, placed at
        // the monitor's edge, may have stretched: the new one starts as the first one did.
        place_logged(shell);
        if (auto loaded = window->navigate(shell.own_pages().url("index.html")); !loaded) {
            log::program().error("loading the vesk page again: {}", loaded.error().chain());
        }
    });
    return opened;
}

void renew_vesk_page(Shell& shell) {
    shell.post([&shell] {
        Window* window = shell.window(vesk_label);
        if (!window) return;
        log::program().warn("the vesk page lost its sound output; starting its process anew");
        // This raises the view's web-process-terminated signal, so the handler set by
        // revive_on_process_end loads the page, under the same limit per minute as after a crash.
        webkit_web_view_terminate_web_process(window->web_view());
    });
}

std::optional<VeskFrame> vesk_frame(Shell& shell) {
    Window* window = shell.window(vesk_label);
    if (!window) return std::nullopt;
    const GdkRectangle at = window->frame();
    // A Wayland compositor blends every surface.
    const bool composited =
        !on_x11(*window) ||
        gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window->gtk())));
    return VeskFrame{at.x, at.y, at.width, at.height, composited};
}

std::string frame_payload(const VeskFrame& frame) {
    return fmt::format(R"({{"width":{},"height":{},"x":{},"y":{},"composited":{}}})", frame.width,
                       frame.height, frame.x, frame.y, frame.composited);
}

void place_vesk_view(Shell& shell, const ViewRect& rect) {
    if (Window* window = shell.window(vesk_label)) window->place_view(rect);
}

Result<void> place_window(Shell& shell) {
    Window* window = shell.window(vesk_label);
    if (!window) return fail("no main window");
    configure(*window);
    window->set_pointer(Pointer::PassThrough);
    return place(shell);
}

void vesk_moved(Shell& shell, const Sphere& sphere) {
    Window* window = shell.window(vesk_label);
    if (!window || on_x11(*window)) return;
    cairo_region_t* region = disc(sphere);
    window->take_pointer_within(region);
    cairo_region_destroy(region);
}

Placement::Placement(Shell& shell)
    : shell_(shell),
      alive_(std::make_shared<Placement*>(this)),
      handler_(g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                                G_CALLBACK(on_monitors_changed), this)),
      composited_handler_(g_signal_connect(gdk_screen_get_default(), "composited-changed",
                                           G_CALLBACK(on_composited_changed), this)) {}

Placement::~Placement() {
    g_signal_handler_disconnect(gdk_screen_get_default(), handler_);
    g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
}

void Placement::place_after(std::chrono::milliseconds delay) {
    // Each call arms a timeout of its own and cancels none. The source owns the heap copy of the
    // weak pointer, which its destroy notify deletes.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer alive) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<Placement*>*>(alive)->lock()) {
                place_logged((*self)->shell_);
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Placement*>(alive_),
        [](gpointer alive) { delete static_cast<std::weak_ptr<Placement*>*>(alive); });
}

void Placement::on_monitors_changed(GdkScreen*, gpointer self) {
    log::program().info("monitors changed; placing the window again");
    // The toolkit may still be settling the new layout: a second run catches what it ends at.
    static_cast<Placement*>(self)->place_after(0ms);
    static_cast<Placement*>(self)->place_after(second_placement);
}

void Placement::on_composited_changed(GdkScreen*, gpointer self) {
    // The page draws its bubble for what blends it, or for nothing that does.
    Shell& shell = static_cast<Placement*>(self)->shell_;
    if (auto frame = vesk_frame(shell)) shell.emit(window_event, frame_payload(*frame));
}

bool over_sphere(const Sphere& sphere, double cx, double cy) {
    // For a centre of (100, 100) and r 5, the point (103, 104) lies at distance 5 and is outside,
    // while (103, 103) at 4.24 is inside.
    return sphere.r > 0 && sphere.r > std::hypot(cx - sphere.x, cy - sphere.y);
}

HitTest::HitTest(Shell& shell, std::shared_ptr<const Sphere> sphere,
                 std::shared_ptr<const Bubble> bubble)
    : shell_(shell), sphere_(std::move(sphere)), bubble_(std::move(bubble)) {
    // Elsewhere the compositor routes the pointer by the input region vesk_moved() sets, and
    // blends the window: nothing to follow.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) schedule(pass_interval);
}

HitTest::~HitTest() {
    if (source_) g_source_remove(source_);
}

void HitTest::schedule(std::chrono::milliseconds delay) {
    source_ = g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer self) -> gboolean {
            auto& test = *static_cast<HitTest*>(self);
            // The pass picks the delay, so a repeating timeout with a fixed period would not do:
            // each one runs once and arms its successor.
            test.schedule(test.pass());
            return G_SOURCE_REMOVE;
        },
        this);
}

std::chrono::milliseconds HitTest::pass() {
    Window* window = shell_.window(vesk_label);
    if (!window) return pass_interval;
    GtkWidget* widget = GTK_WIDGET(window->gtk());
    GdkWindow* native = gtk_widget_get_window(widget);

    const auto pointer = pointer_in(native);
    if (!pointer) {
        log::program().warn("cursor position: {}", pointer.error().chain());
        return failed_read_pause + pass_interval;
    }

    const double scale = native ? gdk_window_get_scale_factor(native) : 1.0;
    const double cx = pointer->x / scale;
    const double cy = pointer->y / scale;
    const Sphere sphere = *sphere_;
    const Shown outline{sphere, bubble_ ? *bubble_ : Bubble{}};

    if (outline != shown_) {
        // Only takes effect without a compositing manager; kept for when it goes away.
        cairo_region_t* region = disc(sphere);
        add_bubble(region, outline.bubble);
        window->show_only(region);
        cairo_region_destroy(region);
        shown_ = outline;
    }

    const bool over = over_sphere(sphere, cx, cy);
    if (over == ignoring_) {
        ignoring_ = !over;
        log::program().info("cursor over sphere: {} (cursor {},{} sphere {},{} r {})", over,
                            std::lround(cx), std::lround(cy), std::lround(sphere.x),
                            std::lround(sphere.y), std::lround(sphere.r));
        window->set_pointer(ignoring_ ? Pointer::PassThrough : Pointer::Take);
    }
    return pass_interval;
}

}  // namespace tavrel::windows
