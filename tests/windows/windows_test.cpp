#include "windows/vesk_window.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/io_context.hpp>

#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/state.hpp"
#include "support/display_fixture.hpp"
#include "support/files.hpp"
#include "support/page_driver.hpp"
#include "webshell/own_pages.hpp"
#include "windows/server_pages.hpp"
#include "windows/windows_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>  // last: its macros clash with the headers above
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using windows::Page;
using windows::Sphere;
using Pages = std::map<std::string, std::string>;

// Where the window's top-left corner and its size are on the X server.
std::array<int, 4> x_geometry(webshell::Window& window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
    // A widget that is not realized has no native window yet. The zeros returned then match none
    // of the geometries the tests wait for, so a polling caller just keeps waiting.
    if (!native) return {};
    int x = 0, y = 0;
    // The origin is relative to the root window, not to a parent, so a window on a monitor further
    // right shows that monitor's offset in x.
    gdk_window_get_origin(native, &x, &y);
    return {x, y, gdk_window_get_width(native), gdk_window_get_height(native)};
}

// Where the engine would composite on Mesa's software rasterizer, it paints on the CPU
// instead; a value already set stays, and the line for the log says which painting and why.
TEST(Renderer, PaintsOnTheCpuWithoutAGpuAndKeepsAValueAlreadySet) {
    const bool gpu_here = std::filesystem::exists("/dev/dri");
    struct Case {
        const char* name;
        const char* preset;    // WEBKIT_SKIA_ENABLE_CPU_RENDERING before; null: unset
        const char* software;  // LIBGL_ALWAYS_SOFTWARE; null: unset
        const char* after;     // WEBKIT_SKIA_ENABLE_CPU_RENDERING after; null: unset
        const char* said;      // in the line for the log
    };
    const Case cases[] = {
        {"set by the user", "0", "1", "0", "as WEBKIT_SKIA_ENABLE_CPU_RENDERING says"},
        {"set empty", "", "1", "", "as WEBKIT_SKIA_ENABLE_CPU_RENDERING says"},
        {"Mesa told to render in software", nullptr, "1", "1", "painting on the CPU"},
        {"this machine", nullptr, nullptr, gpu_here ? nullptr : "1",
         gpu_here ? "the GPU" : "since there is no GPU"},
    };
    for (const Case& c : cases) {
        const auto set = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.preset);
        set("LIBGL_ALWAYS_SOFTWARE", c.software);
        unsetenv("WEBKIT_SKIA_CPU_PAINTING_THREADS");
        const std::string said = windows::choose_renderer();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        const char* after = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
                  c.after ? std::optional<std::string>(c.after) : std::nullopt)
            << c.name;
        // Painting on threads of its own gains nothing at the vesk's size.
        if (c.after && std::string_view(c.after) == "1" && !c.preset) {
            EXPECT_STREQ(std::getenv("WEBKIT_SKIA_CPU_PAINTING_THREADS"), "0") << c.name;
        }
    }
}

TEST(VeskWindow, CoversTheMonitorAboveEverythingWithoutTakingTheFocus) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    // Placing before any window is open must give an error. This has to stay ahead of the opening
    // below, after which there is a window to place.
    EXPECT_EQ(windows::place_window(*shell).error().message(), "no main window");

    auto opened = windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(opened) << opened.error().chain();
    auto* vesk = *opened;
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));
    EXPECT_EQ(run_js(*vesk, "return document.title;"), R"("Tavrel")");
    // The size before placement, well short of the monitor's, so that the full size checked next
    // can only come from `place_window`.
    EXPECT_EQ(x_geometry(*vesk), (std::array<int, 4>{0, 0, 560, 300}));

    ASSERT_TRUE(windows::place_window(*shell));
    // A resize goes through the X server and comes back as an event, so the new geometry is polled
    // for and not read right after the call.
    EXPECT_TRUE(spin_until([&] {
        return x_geometry(*vesk) == std::array<int, 4>{0, 0, 1280, 800};
    })) << x_geometry(*vesk)[2]
        << "x" << x_geometry(*vesk)[3];
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(vesk->gtk()));
    // Override-redirect is read from the X server itself. With it set, a window manager neither
    // frames, moves nor restacks the window.
    XWindowAttributes attributes{};
    XGetWindowAttributes(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(gdk_window_get_type_hint(native), GDK_WINDOW_TYPE_HINT_UTILITY);
    EXPECT_FALSE(gtk_window_get_accept_focus(vesk->gtk()));
    EXPECT_FALSE(gtk_window_get_focus_on_map(vesk->gtk()));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(vesk->gtk()));

    // A view that reaches past the window's edge, as the vesk's line does in a corner, leaves
    // the window as it was placed.
    vesk->place_view({1100, 700, 800, 260});
    // Passes only if the geometry holds for the whole 500 ms. The view spans x 1100 to 1900 and y
    // 700 to 960, past both the 1280 and the 800 edge, so a window that grew to fit its content
    // would show here.
    EXPECT_FALSE(spin_until(
        [&] {
            return x_geometry(*vesk) != std::array<int, 4>{0, 0, 1280, 800};
        },
        500ms))
        << x_geometry(*vesk)[2] << "x" << x_geometry(*vesk)[3];

    // The page may have the microphone (the engine's stand-in device: this machine has none).
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(vesk->web_view()),
                                                    TRUE);
    // A refusal is turned into the error's name, so that a failed check prints the reason. Results
    // come back as JSON, hence the quotes inside the expected string.
    EXPECT_EQ(run_js(*vesk, R"(
        return await navigator.mediaDevices.getUserMedia({audio: true}).then(
            (s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; },
            (e) => e.name);)"),
              R"("granted")");
}

TEST(VeskWindow, IsPlacedAgainTwiceWhenTheMonitorsChange) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    windows::Placement placement(*shell);
    // Without the window each run fails, which makes every run visible in the log.
    g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
    // Emitting a signal runs its handlers before it returns, so this line is already logged
    // without handling any events.
    EXPECT_EQ(log.count("monitors changed; placing the window again"), 1u);
    EXPECT_TRUE(spin_until([&] { return log.count("placing window: ") == 1; }, 300ms));
    // One signal leads to two runs set apart in time: the first within 300 ms, the second no
    // sooner than 250 ms after the first was seen. Shortening the gap between the runs breaks this
    // check, not the one after it.
    EXPECT_FALSE(spin_until([&] { return log.count("placing window: ") == 2; }, 250ms));
    EXPECT_TRUE(spin_until([&] { return log.count("placing window: ") == 2; }, 1s));
    EXPECT_EQ(log.lines().back(), "placing window: no main window");

    // A run can also be asked for directly. It is the third in the log, since the signal's two
    // runs are over by now.
    placement.place_after(10ms);
    EXPECT_TRUE(spin_until([&] { return log.count("placing window: ") == 3; }, 1s));
}

// Two monitors on the one screen while it lives, side by side, the right one primary. The
// toolkit sees only monitors that show an output, and Xvfb has one: it goes to the right.
class TwoMonitors {
  public:
    // Both monitors are set before clients are told, so that whoever reads the list again finds
    // the finished layout. The output's id is copied before the resources are freed; with no
    // output at all, the right monitor is made without one.
    TwoMonitors() {
        XRRScreenResources* resources = XRRGetScreenResources(x_, root_);
        add("left", 0, 0, false);
        add("right", 640, resources->noutput ? resources->outputs[0] : 0, true);
        XRRFreeScreenResources(resources);
        tell_clients();
    }
    // Once the named monitors are deleted, the server's own monitor for the output counts again
    // and spans the full 1280 × 800. Clients need the same nudge as before to notice.
    ~TwoMonitors() {
        for (Atom name : names_) XRRDeleteMonitor(x_, root_, name);
        tell_clients();
    }

  private:
    // Clients hear of new monitors only with some change of the outputs: touch a property.
    void tell_clients() {
        XRRScreenResources* resources = XRRGetScreenResources(x_, root_);
        // Xlib takes 32-bit property data as an array of `long`, even where a `long` has 64 bits,
        // so the type must not be narrowed. The value differs on each call.
        const long touched = ++touches_;
        if (resources->noutput) {
            XRRChangeOutputProperty(
                x_, resources->outputs[0], XInternAtom(x_, "TAVREL_TEST", False), XA_INTEGER, 32,
                PropModeReplace, reinterpret_cast<const unsigned char*>(&touched), 1);
        }
        XRRFreeScreenResources(resources);
        // Waits until the server has handled all requests, so the monitors are in place when the
        // constructor returns. This is the toolkit's own connection: `True` would throw away
        // events it has yet to read.
        XSync(x_, False);
    }

    void add(const char* name, int left, RROutput output, bool primary) {
        // The structure is allocated with room for exactly the number of outputs given here, so
        // `outputs[0]` may be written only when there is one. The name is kept because monitors
        // are deleted by name.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(x_, output ? 1 : 0);
        monitor->name = XInternAtom(x_, name, False);
        monitor->primary = primary;
        monitor->x = left;
        monitor->y = 0;
        monitor->width = 640;
        monitor->height = 800;
        monitor->mwidth = 170;
        monitor->mheight = 210;
        if (output) monitor->outputs[0] = output;
        XRRSetMonitor(x_, root_, monitor);
        names_.push_back(monitor->name);
        XRRFreeMonitors(monitor);
    }

    // Must be declared before `root_`, whose initializer uses it. The toolkit's display has to be
    // open by the time an object is made.
    Display* x_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ::Window root_ = DefaultRootWindow(x_);
    std::vector<Atom> names_;
    long touches_ = 0;
};

TEST(VeskWindow, FollowsThePrimaryMonitorWhenTheMonitorsChange) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    auto* vesk = *windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(windows::place_window(*shell));
    // Made before the monitors change, so that it is already listening. The block below then gives
    // two changes: one as `two` is built and one as it is destroyed.
    windows::Placement placement(*shell);
    {
        TwoMonitors two;
        // The right monitor is the primary one: it starts at x 640 and is 640 wide, so both the
        // position and the width must follow.
        EXPECT_TRUE(spin_until(
            [&] {
                return x_geometry(*vesk) == std::array<int, 4>{640, 0, 640, 800};
            },
            3s))
            << x_geometry(*vesk)[0] << " " << x_geometry(*vesk)[2];
        // At least one, not exactly one: the toolkit may signal a single change of layout more
        // than once.
        EXPECT_GE(log.count("monitors changed; placing the window again"), 1u);
    }
    EXPECT_TRUE(spin_until(
        [&] {
            return x_geometry(*vesk) == std::array<int, 4>{0, 0, 1280, 800};
        },
        3s));
}

TEST(HitTest, CountsAPointerExactlyOnTheCircleAsOutside) {
    struct Case {
        Sphere sphere;
        double cx, cy;
        bool over;
    };
    // Over means strictly nearer than the radius. (230, 240) is 30 and 40 from the centre, so
    // exactly 50 away and outside; (229.9, 239.9) gives 2486.02 against 2500 and is inside. At the
    // centre, radius 0 fails since 0 is not below 0. Radius -5 must fail too, though its square,
    // 25, would pass a comparison of squares alone.
    const Case cases[] = {
        {{200, 200, 50}, 200, 200, true},     {{200, 200, 50}, 249.9, 200, true},
        {{200, 200, 50}, 250, 200, false},    {{200, 200, 50}, 230, 240, false},  // 3-4-5
        {{200, 200, 50}, 229.9, 239.9, true}, {{200, 200, 0}, 200, 200, false},
        {{200, 200, -5}, 200, 200, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows::over_sphere(c.sphere, c.cx, c.cy), c.over)
            << c.cx << "," << c.cy << " r " << c.sphere.r;
    }
}

// Whether a window manager has announced itself on the display.
bool window_manager_runs() {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window manager that follows the desktop conventions sets this property on the root window.
    // One unit is asked for, so the count is 1 if it is set; if it is missing, the count stays 0
    // and there is no data to free.
    XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False),
                       0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return count == 1;
}

// Counts the presses its page receives.
bool count_presses(webshell::Window& window) {
    // The counter lives in the page, so a reload would lose both it and the listener. Call this
    // after the page has loaded.
    return run_js(window, "window.presses = 0; addEventListener('mousedown', () => ++presses);")
        .has_value();
}
int presses(webshell::Window& window) {
    auto n = run_js(window, "return presses;");
    // -1 means that the script failed, which keeps it apart from a page that had no press.
    return n ? std::stoi(*n) : -1;
}

// openbox for as long as it lives; `runs` once it has announced itself on the display.
struct WindowManager {
    Child openbox{{"openbox", "--sm-disable"}};
    bool runs = spin_until(window_manager_runs);
};

// An ordinary window below the vesk, filling the monitor, opened after it as the user's windows
// are; null unless its page has loaded.
const Pages below_page{{"/below", "<!doctype html><body style='margin:0'>below</body>"}};
webshell::Window* open_below(webshell::Shell& shell, const PageServer& server) {
    auto opened = shell.open({.label = "below",
                              .url = server.url("127.0.0.1", "/below"),
                              .title = "below",
                              .width = 1280,
                              .height = 800});
    if (!opened || !wait_for_page(**opened, server.origin("127.0.0.1"))) return nullptr;
    return *opened;
}

TEST(HitTest, TakesThePointerOnlyOverTheVeskUnderAWindowManager) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    WindowManager window_manager;
    ASSERT_TRUE(window_manager.runs);
    ProgramLog log;
    auto* vesk = *windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(windows::place_window(*shell));
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));

    PageServer server(below_page);
    auto* below = open_below(*shell, server);
    ASSERT_TRUE(below);
    ASSERT_TRUE(count_presses(*vesk) && count_presses(*below));
    ASSERT_TRUE(painted(*below) && painted(*vesk));

    auto sphere = std::make_shared<Sphere>(Sphere{600, 400, 50});
    windows::HitTest hit_test(*shell, sphere);

    // Moves the pointer, waits for the hit test's answer and clicks: which window got it?
    const auto step = [&](int x, int y, std::optional<std::string> line) -> std::string {
        const auto before = log.count("cursor over sphere: ");
        if (!xdotool({"mousemove", std::to_string(x), std::to_string(y)})) return "no xdotool";
        if (line) {
            if (!spin_until([&] { return log.count("cursor over sphere: ") > before; }, 2s)) {
                return "no line";
            }
            if (log.lines().back() != *line) return log.lines().back();
        } else {
            spin_until([] { return false; }, 200ms);  // five passes
            if (log.count("cursor over sphere: ") != before) return log.lines().back();
        }
        gdk_display_sync(gdk_display_get_default());
        const int vesk_before = presses(*vesk), below_before = presses(*below);
        if (!xdotool({"click", "1"})) return "no click";
        if (!spin_until(
                [&] { return presses(*vesk) + presses(*below) > vesk_before + below_before; },
                2s)) {
            return "the click reached neither";
        }
        return presses(*vesk) > vesk_before ? "vesk" : "below";
    };

    // Click-through from the start; on the circle counts as outside.
    EXPECT_EQ(step(650, 400, std::nullopt), "below");
    EXPECT_EQ(step(649, 400, "cursor over sphere: true (cursor 649,400 sphere 600,400 r 50)"),
              "vesk");
    EXPECT_EQ(step(630, 440, "cursor over sphere: false (cursor 630,440 sphere 600,400 r 50)"),
              "below");
    EXPECT_EQ(step(600, 400, "cursor over sphere: true (cursor 600,400 sphere 600,400 r 50)"),
              "vesk");
    // A placement lets the pointer through behind the hit test's back: it stays so until the
    // pointer has left the circle and come back.
    ASSERT_TRUE(windows::place_window(*shell));
    EXPECT_EQ(step(610, 400, std::nullopt), "below");
    EXPECT_EQ(step(100, 100, "cursor over sphere: false (cursor 100,100 sphere 600,400 r 50)"),
              "below");
    EXPECT_EQ(step(610, 400, "cursor over sphere: true (cursor 610,400 sphere 600,400 r 50)"),
              "vesk");
    // Before the page reports where the vesk is, nothing is over it.
    *sphere = Sphere{600, 400, 0};
    EXPECT_EQ(step(600, 401, "cursor over sphere: false (cursor 600,401 sphere 600,400 r 0)"),
              "below");
    EXPECT_EQ(step(600, 400, std::nullopt), "below");
}

TEST(HitTest, WithoutACompositorTheVeskWindowShowsOnlyTheVesk) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    auto* vesk = *windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(windows::place_window(*shell));
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));
    // Something opaque all over the page, so that what the window shows is plain to see.
    ASSERT_TRUE(run_js(*vesk, "document.body.style.background = 'rgb(0, 0, 255)';"));
    const std::array<int, 3> white{255, 255, 255}, blue{0, 0, 255};
    auto sphere = std::make_shared<Sphere>();
    windows::HitTest hit_test(*shell, sphere);
    // Nothing reported yet: nothing shown, the desktop stays as it was.
    spin_until([] { return false; }, 100ms);
    ASSERT_TRUE(painted(*vesk));
    EXPECT_EQ(screen_pixel(300, 300), white);
    EXPECT_EQ(screen_pixel(1000, 700), white);

    *sphere = Sphere{300, 300, 40};
    EXPECT_TRUE(spin_until([&] { return painted(*vesk) && screen_pixel(300, 300) == blue; }, 2s));
    EXPECT_EQ(screen_pixel(339, 300), blue);
    EXPECT_EQ(screen_pixel(341, 300), white);
    EXPECT_EQ(screen_pixel(300, 341), white);
    EXPECT_EQ(screen_pixel(330, 330), white);  // outside the disc, inside its square
    EXPECT_EQ(screen_pixel(1000, 700), white);

    // The shown part follows the vesk.
    *sphere = Sphere{1000, 700, 40};
    EXPECT_TRUE(spin_until([&] { return painted(*vesk) && screen_pixel(1000, 700) == blue; }, 2s));
    EXPECT_EQ(screen_pixel(300, 300), white);
}

// Whether the window is mapped and so on the screen, as far as the X server knows.
bool viewable(webshell::Window& window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
    if (!native) return false;
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_window_get_display(native));
    const bool read =
        XGetWindowAttributes(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(native));
    return read && attributes.map_state == IsViewable;
}

TEST(HitTest, WithoutACompositorTheLineShowsInItsBubbleAndClicksBesideItGoBelow) {
    // The vesk window as the program builds it, with the program's commands, which hold the
    // runtime channel: the shell goes first.
    boost::asio::io_context io;
    const auto channel = runtime::make_runtime_channel(io.get_executor());
    app::AppState app{runtime::MsgSender(channel)};
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    WindowManager window_manager;
    ASSERT_TRUE(window_manager.runs);
    app::PageEvents events(*shell);
    app::add_app_commands(*shell, events, app, [](std::string_view) -> Result<void> { return {}; });
    auto* vesk = *windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(windows::place_window(*shell));
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));
    windows::HitTest hit_test(*shell, app.sphere, app.bubble);
    ASSERT_TRUE(spin_until([&] { return app.sphere->r > 0; }, 5s));

    PageServer server(below_page);
    auto* below = open_below(*shell, server);
    ASSERT_TRUE(below);
    ASSERT_TRUE(count_presses(*below) && painted(*below) && painted(*vesk));

    const std::array<int, 3> white{255, 255, 255}, fill{18, 22, 25};
    const auto light = [](std::array<int, 3> c) { return c[0] > 150 && c[1] > 150; };
    shell->emit("vesk:line", R"({"text":"Ready when you are"})");
    ASSERT_TRUE(spin_until([&] { return app.bubble->width > 0; }, 3s));
    const windows::Bubble b = *app.bubble;
    const Sphere at = *app.sphere;
    // Beside the vesk, towards the middle of the screen: the vesk is right of it.
    EXPECT_LT(b.x + b.width, at.x - at.r / 1.4);
    const int mid_y = static_cast<int>(b.y + b.height / 2);
    const int left = static_cast<int>(std::ceil(b.x));
    // Opaque: the bubble's own colour, nothing blended or darkened; the text light on it.
    EXPECT_TRUE(spin_until([&] { return screen_pixel(left + 4, mid_y) == fill; }, 3s))
        << fmt::format("{}", fmt::join(screen_pixel(left + 4, mid_y), ","));
    int text = 0;
    for (int x = left + 12; x < b.x + b.width - 12; ++x) text += light(screen_pixel(x, mid_y));
    EXPECT_GT(text, 3);
    // Beside the bubble and the disc, the window below shows and takes the click.
    const int beside_y = static_cast<int>(b.y) - 6;
    EXPECT_EQ(screen_pixel(left + 20, beside_y), white);
    EXPECT_EQ(screen_pixel(left - 6, mid_y), white);
    // The corners are cut round, as the bubble is drawn.
    EXPECT_EQ(screen_pixel(left, static_cast<int>(b.y)), white);

    ASSERT_TRUE(xdotool({"mousemove", std::to_string(left + 20), std::to_string(beside_y)}));
    spin_until([] { return false; }, 200ms);  // five passes of the hit test
    gdk_display_sync(gdk_display_get_default());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return presses(*below) == 1; }, 2s));

    // Without the line the window shows the disc alone again.
    shell->emit("vesk:line", R"({"text":""})");
    EXPECT_TRUE(spin_until([&] { return app.bubble->width == 0; }, 3s));
    EXPECT_TRUE(spin_until([&] { return screen_pixel(left + 4, mid_y) == white; }, 3s));
}

// --- Server pages ---------------------------------------------------------------------------

const char* const page_html = "<!doctype html><title>page</title><body>page</body>";

// Marks the page, so that a reload shows as a missing mark.
bool mark(webshell::Window& window) {
    // The mark is set on the page's global object, which a newly loaded document does not inherit.
    return run_js(window, "window.mark = 1;").has_value();
}
bool marked(webshell::Window& window) {
    // False also when the script cannot run, so a missing mark alone does not prove that a new
    // page has loaded.
    return run_js(window, "return window.mark === 1;") == "true";
}

TEST(ServerPages, ConnectIsNotReloadedWhileShownAndPendingAlwaysNavigates) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    PageServer server({{"/connect", page_html}, {"/pending/page", page_html}});
    const std::string base = server.url("127.0.0.1", "");

    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    auto* pages = shell->window(windows::pages_label);
    ASSERT_TRUE(pages);
    ASSERT_TRUE(wait_for_page(*pages, server.origin("127.0.0.1")));
    EXPECT_EQ(pages->url(), base + "/connect");
    ASSERT_TRUE(mark(*pages));
    pages->hide();

    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    EXPECT_FALSE(webkit_web_view_is_loading(pages->web_view()));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pages->gtk())));
    EXPECT_TRUE(marked(*pages));

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(mark(*pages));
        ASSERT_TRUE(windows::show_pages(*shell, base, Page::Pending, "Tavrel"));
        EXPECT_TRUE(webkit_web_view_is_loading(pages->web_view()));
        ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(pages->web_view()); }));
        EXPECT_EQ(pages->url(), base + "/pending/page");
        EXPECT_FALSE(marked(*pages));
    }
    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    EXPECT_TRUE(webkit_web_view_is_loading(pages->web_view()));

    // The page gets the parser's text.
    auto refused = windows::show_pages(*shell, "not an address", Page::Connect, "Tavrel");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message().empty());
    EXPECT_EQ(refused.error().chain(), refused.error().message());
}

TEST(ServerPages, AnOpenWindowIsShownAsItIs) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    PageServer server(Pages{{"/history/page", page_html}});
    const std::string base = server.url("127.0.0.1", "");

    windows::show_window(*shell, base, "history", "/history/page", "Tavrel — history");
    auto* history = shell->window("history");
    ASSERT_TRUE(history);
    EXPECT_EQ(log.lines().back(), "opening the history window at " + base + "/history/page");
    EXPECT_STREQ(gtk_window_get_title(history->gtk()), "Tavrel — history");
    ASSERT_TRUE(wait_for_page(*history, server.origin("127.0.0.1")));
    ASSERT_TRUE(mark(*history));
    history->hide();

    windows::show_window(*shell, base, "history", "/history/page", "Tavrel — history");
    EXPECT_FALSE(webkit_web_view_is_loading(history->web_view()));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(history->gtk())));
    EXPECT_TRUE(marked(*history));
    // Still one line after two calls: the second found the window by its label and opened nothing.
    EXPECT_EQ(log.count("opening the history window"), 1u);

    windows::show_window(*shell, "not an address", "notes", "/notes/page", "Tavrel — notes");
    // An address that does not parse leaves no window behind, and the log is where it is told.
    EXPECT_EQ(shell->window("notes"), nullptr);
    EXPECT_TRUE(log.lines().back().starts_with("notes url: ")) << log.lines().back();
}

// As the user goes from tab to tab, the window's title is the page's; a page without one
// leaves the program's title.
TEST(ServerPages, TheWindowsTitleFollowsThePageShown) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    PageServer server(Pages{{"/connect", "<!doctype html><title>Status tab</title>"},
                            {"/history/page", "<!doctype html><title>History tab</title>"},
                            {"/notes/page", "<!doctype html><title>Notes tab</title>"},
                            {"/untitled", "<!doctype html><body>no title"}});
    const std::string base = server.url("127.0.0.1", "");
    struct Opened {
        std::string_view label;
        const char* first_title;
        std::function<void()> open;
    };
    const Opened opened[] = {
        {windows::pages_label, "Status tab",
         [&] { ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel")); }},
        {"history", "History tab",
         [&] {
             windows::show_window(*shell, base, "history", "/history/page", "Tavrel — history");
         }},
    };
    for (const Opened& o : opened) {
        o.open();
        auto* window = shell->window(o.label);
        ASSERT_TRUE(window) << o.label;
        const std::string own = gtk_window_get_title(window->gtk());
        const auto title_is = [&](const std::string& title) {
            return spin_until([&] { return gtk_window_get_title(window->gtk()) == title; }, 5s);
        };
        EXPECT_TRUE(title_is(o.first_title)) << o.label;
        ASSERT_TRUE(run_js(*window, "location.href = '/notes/page';"));
        EXPECT_TRUE(title_is("Notes tab")) << o.label;
        ASSERT_TRUE(run_js(*window, "location.href = '/untitled';"));
        EXPECT_TRUE(title_is(own)) << o.label << " shows " << gtk_window_get_title(window->gtk());
    }
}

// A loopback TCP socket on a port of its own: refusing connections until it listens.
class Port {
  public:
    Port() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is left at zero, so the system picks a free one and `getsockname` reads back
        // which. Staying bound keeps the number reserved, while connections are refused because
        // nothing listens.
        bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Accepts connections from now on, but answers none until `take` hands it to a server.
    void listen() { ::listen(fd_, 8); }
    // Ownership passes to the caller: with -1 left behind, the destructor closes nothing. `url`
    // still works, since the port number is kept.
    int take() { return std::exchange(fd_, -1); }
    // Whether a connection is waiting to be accepted.
    bool has_caller() const {
        pollfd p{fd_, POLLIN, 0};
        // Returns at once. It has meaning only between `listen` and `take`: Linux reports a
        // hang-up on a TCP socket that neither listens nor is connected, which would count as a
        // caller, and a negative descriptor is skipped.
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_;
    int port_ = 0;
};

// The web engine's web processes that this process started and that still run.
int web_processes() {
    std::map<pid_t, std::pair<pid_t, std::string>> procs;  // pid → parent, name
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        // Empty when it ended between being listed and being read.
        const std::string stat = read_file(entry.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (!(rest >> state >> parent) || state == "Z") continue;  // a zombie has ended
        procs[pid] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    int count = 0;
    for (const auto& [pid, entry] : procs) {
        if (entry.second != "WebKitWebProces") continue;
        for (pid_t p = entry.first; p > 1; p = procs.contains(p) ? procs[p].first : 0) {
            if (p == getpid()) {
                ++count;
                break;
            }
        }
    }
    return count;
}

TEST(SignIn, IsBuiltHiddenAndReloadedAfterEachFailedLoad) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    Port port;
    auto opened = windows::open_signin_window(*shell, port.url(""), "Tavrel — sign in", 100ms);
    ASSERT_TRUE(opened) << opened.error().chain();
    auto* auth = *opened;
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(auth->gtk())));
    EXPECT_STREQ(gtk_window_get_title(auth->gtk()), "Tavrel — sign in");
    EXPECT_FALSE(gtk_window_get_resizable(auth->gtk()));
    // Two failures are needed to show a retry; the first alone would come from the opening load.
    EXPECT_TRUE(spin_until([&] { return log.count("sign-in page failed to load") >= 2; }, 3s));
    EXPECT_TRUE(log.lines().back().starts_with("sign-in page failed to load (" +
                                               port.url("/signin") + "): "))
        << log.lines().back();
    EXPECT_TRUE(log.lines().back().ends_with("; retrying in 0.1 s")) << log.lines().back();

    port.listen();
    // The server takes over the very socket that was refusing, so the address stays the same and
    // only the window's own retry can find the page.
    PageServer server(PageServer::Socket(port.take()), {{"/signin", page_html}});
    ASSERT_TRUE(wait_for_page(*auth, server.origin("127.0.0.1")));
    const auto failures = log.count("sign-in page failed to load");
    // Three times the retry's delay: one still pending after the successful load would show up as
    // a failure or a reload.
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(log.count("sign-in page failed to load"), failures);
    EXPECT_EQ(auth->url(), port.url("/signin"));

    EXPECT_FALSE(windows::open_signin_window(*shell, "not an address", "Tavrel — sign in", 100ms));
}

TEST(SignIn, ALoadReplacedByAnotherIsNotRetried) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    Port silent;  // takes the connection, never answers: the load stays under way
    silent.listen();
    PageServer server(Pages{{"/elsewhere", page_html}});
    auto* auth = *windows::open_signin_window(*shell, silent.url(""), "Tavrel — sign in", 100ms);
    // Replaced once the engine has started the load; before that, nothing is cancelled.
    bool started = false;
    // The handler gets a pointer to a local variable. The shell outlives that variable, so the
    // handler must be disconnected before the test ends.
    g_signal_connect(auth->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* started) {
                         *started = *started || event == WEBKIT_LOAD_STARTED;
                     }),
                     &started);
    // Both are needed: the engine has reported the start, and its connection has reached the
    // silent port, so there is a load under way to cancel.
    ASSERT_TRUE(spin_until([&] { return started && silent.has_caller(); }));
    ASSERT_TRUE(auth->navigate(server.url("127.0.0.1", "/elsewhere")));
    ASSERT_TRUE(wait_for_page(*auth, server.origin("127.0.0.1")));
    // Four times the retry's delay. Cancelling a load also ends it with an error in the engine;
    // had that been taken for a failure, the sign-in page would have been loaded again by now.
    spin_until([] { return false; }, 400ms);
    EXPECT_EQ(log.count("sign-in page failed to load"), 0u);
    EXPECT_EQ(auth->url(), server.url("127.0.0.1", "/elsewhere"));
    g_signal_handlers_disconnect_by_data(auth->web_view(), &started);
}

TEST(SignIn, HidingClosesThePageAndEndsItsProcessUntilTheWindowShowsAgain) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    PageServer server(Pages{{"/signin", page_html}, {"/connect", page_html}});
    const std::string base = server.url("127.0.0.1", "");
    auto* auth = *windows::open_signin_window(*shell, base, "Tavrel — sign in", 100ms);
    ASSERT_TRUE(wait_for_page(*auth, server.origin("127.0.0.1")));
    // A window of the same origin, whose page stays when the sign-in page goes.
    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    auto* pages = shell->window(windows::pages_label);
    ASSERT_TRUE(wait_for_page(*pages, server.origin("127.0.0.1")));
    ASSERT_TRUE(mark(*auth) && mark(*pages));
    ASSERT_EQ(web_processes(), 2);

    windows::hide_signin(*shell);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(auth->gtk())));
    EXPECT_TRUE(spin_until([] { return web_processes() == 1; }));
    EXPECT_EQ(log.lines().back(),
              "sign-in window hidden: its page is closed until the window shows again");
    EXPECT_EQ(shell->window(windows::signin_label), auth);
    EXPECT_TRUE(marked(*pages));

    windows::show_signin(*shell);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(auth->gtk())));
    EXPECT_TRUE(webkit_web_view_is_loading(auth->web_view()));
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(auth->web_view()); }));
    EXPECT_EQ(auth->url(), base + "/signin");
    EXPECT_EQ(run_js(*auth, "return document.title;"), R"("page")");
    EXPECT_FALSE(marked(*auth));
    EXPECT_EQ(web_processes(), 2);

    // Shown again before the release: the page stays as it is.
    windows::hide_signin(*shell);
    windows::show_signin(*shell);
    ASSERT_TRUE(mark(*auth));
    spin_until([] { return false; }, 100ms);
    EXPECT_TRUE(marked(*auth));
    EXPECT_EQ(log.count("sign-in window hidden: "), 1u);
}

TEST(SignIn, AClosedPageIsNotRetriedUntilShownAndThenFailsAndRetriesAsBefore) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ProgramLog log;
    Port port;
    auto* auth = *windows::open_signin_window(*shell, port.url(""), "Tavrel — sign in", 100ms);
    ASSERT_TRUE(spin_until([&] { return log.count("sign-in page failed to load") >= 1; }, 3s));
    // Hidden while a retry may be pending: the closed page must not be brought back by it.
    windows::hide_signin(*shell);
    ASSERT_TRUE(spin_until([&] { return log.count("sign-in window hidden: ") == 1; }));
    EXPECT_TRUE(spin_until([] { return web_processes() == 0; }));
    const auto failures = log.count("sign-in page failed to load");
    spin_until([] { return false; }, 300ms);  // three times the retry's delay
    EXPECT_EQ(log.count("sign-in page failed to load"), failures);
    EXPECT_EQ(web_processes(), 0);

    windows::show_signin(*shell);
    // Two more failures: the load that showing starts, and then its retry, which shows that
    // retrying has resumed.
    EXPECT_TRUE(
        spin_until([&] { return log.count("sign-in page failed to load") >= failures + 2; }, 3s));
    EXPECT_TRUE(log.lines().back().starts_with("sign-in page failed to load (" +
                                               port.url("/signin") + "): "))
        << log.lines().back();
    port.listen();
    PageServer server(PageServer::Socket(port.take()), {{"/signin", page_html}});
    // The engine's error page has the same address: the title tells the page.
    EXPECT_TRUE(spin_until([&] { return run_js(*auth, "return document.title;") == R"("page")"; }));
    EXPECT_EQ(auth->url(), port.url("/signin"));
}

// Asks the window manager to close the window, as its title-bar button does.
void close_from_window_manager(webshell::Window& window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
    Display* x = GDK_WINDOW_XDISPLAY(native);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = GDK_WINDOW_XID(native);
    close.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = CurrentTime;
    close.xclient.data.l[1] = 2;  // from a pager or the like, on the user's behalf
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &close);
    XFlush(x);
}

std::string shown_text(webshell::Window& window);
std::string unreachable(const std::string& base, std::chrono::milliseconds retry);
// Between attempts the message stays this long, enough to be read even on a loaded machine:
// with a tenth of a second, the next attempt could replace it before the page was read.
constexpr auto message_retry = 1s;

TEST(SignIn, ClosedFromTheWindowManagerItHidesAndTheNextNeedShowsItAgain) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    WindowManager window_manager;
    ASSERT_TRUE(window_manager.runs);
    ProgramLog log;
    Port port;  // the server is down
    auto* auth =
        *windows::open_signin_window(*shell, port.url(""), "Tavrel — sign in", message_retry);
    windows::show_signin(*shell);
    ASSERT_TRUE(spin_until([&] {
        return viewable(*auth) && shown_text(*auth) == unreachable(port.url(""), message_retry);
    })) << "viewable "
        << viewable(*auth) << ", showing " << shown_text(*auth);

    close_from_window_manager(*auth);
    EXPECT_TRUE(spin_until([&] { return !viewable(*auth); }));
    EXPECT_EQ(shell->window(windows::signin_label), auth);
    EXPECT_TRUE(spin_until([&] { return log.count("sign-in window hidden: ") == 1; }));
    EXPECT_TRUE(spin_until([] { return web_processes() == 0; }));

    // The next need (a talk-key press without a token shows it the same way).
    windows::show_signin(*shell);
    EXPECT_TRUE(spin_until([&] {
        return viewable(*auth) && shown_text(*auth) == unreachable(port.url(""), message_retry);
    })) << "viewable "
        << viewable(*auth) << ", showing " << shown_text(*auth);
    port.listen();
    PageServer server(PageServer::Socket(port.take()), {{"/signin", page_html}});
    EXPECT_TRUE(spin_until([&] { return run_js(*auth, "return document.title;") == R"("page")"; }));

    // A window that is gone is built again, as it was built at start.
    shell->close(windows::signin_label);
    ASSERT_EQ(shell->window(windows::signin_label), nullptr);
    windows::show_signin(*shell);
    auto* again = shell->window(windows::signin_label);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(gtk_window_get_title(again->gtk()), "Tavrel — sign in");
    EXPECT_TRUE(spin_until([&] {
        return viewable(*again) && run_js(*again, "return document.title;") == R"("page")";
    }));
    EXPECT_EQ(again->url(), port.url("/signin"));
}

TEST(ServerPages, ThePagesWindowClosedFromTheWindowManagerHidesAndShowsAgain) {
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    WindowManager window_manager;
    ASSERT_TRUE(window_manager.runs);
    ProgramLog log;
    PageServer server(Pages{{"/connect", page_html}});
    const std::string base = server.url("127.0.0.1", "");
    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    auto* pages = shell->window(windows::pages_label);
    ASSERT_TRUE(wait_for_page(*pages, server.origin("127.0.0.1")));
    ASSERT_TRUE(spin_until([&] { return viewable(*pages); }));
    ASSERT_TRUE(mark(*pages));

    close_from_window_manager(*pages);
    EXPECT_TRUE(spin_until([&] { return !viewable(*pages); }));
    EXPECT_EQ(shell->window(windows::pages_label), pages);
    EXPECT_TRUE(spin_until([&] {
        return log.count("pages window hidden: its page is closed until the window shows again") ==
               1;
    }));

    // Its page was let go: the connect page is loaded again.
    ASSERT_TRUE(windows::show_pages(*shell, base, Page::Connect, "Tavrel"));
    EXPECT_TRUE(spin_until([&] {
        return viewable(*pages) && run_js(*pages, "return document.title;") == R"("page")";
    }));
    EXPECT_FALSE(marked(*pages));
}

// What a server page's window shows: its body's text as the page's script reads it.
std::string shown_text(webshell::Window& window) {
    // A document may have no body yet, which reads as empty text. If the script fails, the
    // unquoted fallback differs from every JSON string, so it cannot pass for a page's text.
    return run_js(window, "return document.body ? document.body.innerText.trim() : '';")
        .value_or("no page");
}

// Each window that shows the server's pages: how a test opens it at the server's address
// `base`, retrying failed loads after `retry`, the page it loads there, and how the log names it.
struct ServerWindow {
    const char* what;
    const char* path;
    std::function<webshell::Window*(webshell::Shell&, const std::string& base,
                                    std::chrono::milliseconds retry)>
        open;
};

const ServerWindow server_windows[] = {
    {"sign-in page", "/signin",
     [](webshell::Shell& shell, const std::string& base, std::chrono::milliseconds retry) {
         return windows::open_signin_window(shell, base, "Tavrel — sign in", retry)
             .value_or(nullptr);
     }},
    {"pages window", "/connect",
     [](webshell::Shell& shell, const std::string& base,
        std::chrono::milliseconds retry) -> webshell::Window* {
         if (!windows::show_pages(shell, base, Page::Connect, "Tavrel", retry)) return nullptr;
         return shell.window(windows::pages_label);
     }},
};

std::string unreachable(const std::string& base, std::chrono::milliseconds retry) {
    // The quotes match the JSON text that `shown_text` returns. `{:g}` drops trailing zeros: 100
    // ms gives "0.1" and 1 s gives "1".
    return fmt::format("\"Can't reach the Tavrel server at {}; trying again every {:g} seconds\"",
                       base, std::chrono::duration<double>(retry).count());
}

TEST(ServerPages, SayWhenTheServerCannotBeReachedAndLoadItsPageOnceItComes) {
    for (const auto& w : server_windows) {
        auto shell = program_shell();
        ASSERT_TRUE(shell);
        ProgramLog log;
        Port port;  // nothing listens yet
        // Markup in the address is shown as text.
        const std::string base = port.url("/a&lt;b");
        auto* window = w.open(*shell, base, message_retry);
        ASSERT_TRUE(window) << w.what;
        EXPECT_TRUE(
            spin_until([&] { return shown_text(*window) == unreachable(base, message_retry); }, 3s))
            << w.what << ": " << shown_text(*window);
        EXPECT_TRUE(spin_until(
            [&] { return log.count(std::string(w.what) + " failed to load (") >= 2; }, 5s))
            << w.what;

        port.listen();
        PageServer server(PageServer::Socket(port.take()),
                          {{"/a&lt;b" + std::string(w.path), page_html}});
        EXPECT_TRUE(spin_until([&] {
            return run_js(*window, "return document.title;") == R"("page")";
        })) << w.what
            << ": " << shown_text(*window);
        EXPECT_EQ(shown_text(*window), R"("page")") << w.what;
    }
}

// The engine refuses some ports outright (X11's 6000, 10080), and without a load failure: each
// attempt ends on a blank page, which the message replaces until the next attempt.
TEST(ServerPages, SayWhenTheEngineRefusesTheServersPort) {
    constexpr auto retry = message_retry;
    for (const auto& w : server_windows) {
        for (const std::string base : {"http://127.0.0.1:6000", "http://127.0.0.1:10080"}) {
            auto shell = program_shell();
            ASSERT_TRUE(shell);
            ProgramLog log;
            auto* window = w.open(*shell, base, retry);
            ASSERT_TRUE(window) << w.what;
            EXPECT_TRUE(
                spin_until([&] { return shown_text(*window) == unreachable(base, retry); }, 5s))
                << w.what << " at " << base << ": " << shown_text(*window);
            // And tried again, as any failed load.
            const std::string failed = std::string(w.what) + " failed to load (" + base + w.path +
                                       "): the web engine does not connect to its port; " +
                                       "retrying in 1 s";
            EXPECT_TRUE(spin_until([&] { return log.count(failed) >= 2; }, 5s))
                << w.what << " at " << base;
        }
    }
}

}  // namespace
}  // namespace tavrel::test
