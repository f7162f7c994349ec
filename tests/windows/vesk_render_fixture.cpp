/*
 * Brings up the vesk window in the real engine under a compositor and gives the tests ways to
 * drive it and wait for it. SetUp() runs from display to renderer to page, and ends once the page
 * hears events and has reported its place. That report, kept in app_.sphere, is the shared state:
 * the hit test, the pointer moves and the colour checks all read it, and a radius of zero means no
 * report yet.
 */
#include "windows/vesk_render_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <tuple>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/error_code.hpp>

#include "app/commands.hpp"
#include "app/resources.hpp"
#include "support/page_driver.hpp"
#include "util/error.hpp"
#include "webshell/own_pages.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {

using namespace std::chrono_literals;
using runtime::Msg;
using windows::Sphere;

// Holds only while no window draws at this corner pixel.
Rgb desktop() {
    return screen_pixel(2, 2);
}

std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm is cut to 15 characters.
        const auto close = line.rfind(')');
        // The last parenthesis is sought because a process name may contain one itself. A process
        // that ended since the listing leaves an empty line and is skipped here.
        if (close == std::string::npos || line.find("(WebKitWebProces)") == std::string::npos)
            continue;
        // A killed child stays listed as a zombie, state Z, until it is reaped; counting it would
        // name a process that is already dead.
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid() && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string payload(std::initializer_list<std::pair<const char*, boost::json::value>> members) {
    boost::json::object o;
    for (const auto& [k, v] : members) o[k] = v;
    return boost::json::serialize(o);
}

void VeskRender::SetUp() {
    // The program's order: the display, then the renderer for it, then the engine. The
    // fixture's value stands for a desktop without a compositor.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // One compositor serves the whole suite, so this block runs for the first test only;
    // TearDownTestSuite() ends it.
    if (!compositor_) {
        compositor_ = new Child({"xcompmgr"});
        ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
        // Cleared so that the value checked below can only come from choose_renderer(), called
        // once the screen is composited.
        unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        windows::choose_renderer();
        ASSERT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    }
    shell_ = program_shell();
    ASSERT_TRUE(shell_);
    events_ = std::make_unique<app::PageEvents>(*shell_);
    auto opened = open_program_vesk(*shell_, *events_, app_, pages_);
    ASSERT_TRUE(opened) << opened.error().chain();
    vesk_ = *opened;
    ASSERT_TRUE(wait_for_page(*vesk_, app::own_pages().origin()));
    ASSERT_TRUE(listening());
    hit_test_ = std::make_unique<windows::HitTest>(*shell_, app_.sphere);
    ASSERT_TRUE(spin_until([&] { return app_.sphere->r > 0; }, 5s))
        << "the page never said where the vesk is";
}

::testing::AssertionResult VeskRender::listening() {
    // The listener is awaited before the probe is emitted, so the event cannot come too early;
    // resetting the flag keeps an earlier call's probe from counting.
    if (!run_js(*vesk_, R"(
            window.probed = false;
            await window.tavrel.listen('vesk:probe', () => { probed = true; });)"))
        return ::testing::AssertionFailure() << "the page cannot listen";
    emit("vesk:probe", "{}");
    if (spin_until([&] { return run_js(*vesk_, "return probed;") == "true"; }, 5s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page does not hear events";
}

// The mark lives on the page's window object, so a newly loaded document lacks it; with the sphere
// zeroed, a positive radius can only come from a later report.
void VeskRender::mark_page() {
    ASSERT_EQ(run_js(*vesk_, "window.marked = true; return 1;"), "1");
    *app_.sphere = Sphere{};
}

::testing::AssertionResult VeskRender::page_again() {
    if (!spin_until(
            [&] {
                return run_js(*vesk_, R"(
                        return document.readyState === 'complete' && !window.marked &&
                               document.querySelector('canvas.vesk') !== null;)") == "true";
            },
            15s))
        return ::testing::AssertionFailure() << "the vesk page was not loaded again";
    if (auto heard = listening(); !heard) return heard;
    if (!spin_until([&] { return app_.sphere->r > 0; }, 5s))
        return ::testing::AssertionFailure() << "the page loaded again never placed the vesk";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult VeskRender::shows(const std::string& name, Rgb expected) {
    Rgb seen{-1, -1, -1};
    const bool ok = spin_until(
        [&] {
            // The place is read anew on each try, as the vesk may move. The grab reaches 60 px
            // each way, so 0.9 of the radius must stay below that; the outer tenth is left out to
            // avoid the body's edge.
            const Sphere b = body();
            Shot shot(static_cast<int>(b.x - 60), static_cast<int>(b.y - 60), 120, 120);
            if (!shot.valid()) return false;
            seen = shot.commonest(b.x, b.y, 0.9 * b.r);
            return near(seen, expected, 2);
        },
        4s);
    screenshot(name);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << ": body " << text(seen) << ", expected " << text(expected);
}

bool VeskRender::point_at_vesk() {
    const Sphere s = *app_.sphere;
    if (!xdotool({"mousemove", std::to_string(std::lround(s.x)), std::to_string(std::lround(s.y))}))
        return false;
    spin_until([] { return false; }, 150ms);  // a few passes of the hit test
    // Waits until the X server has handled the requests sent so far, so that a click sent next
    // does not overtake them.
    gdk_display_sync(gdk_display_get_default());
    return true;
}

// Six passes of 50 ms in a row, each moving less than half a pixel, make the 300 ms; 100 passes
// make the 5 s limit. After four still passes, a jump of 3 px sets the count back to 0 and six
// more are needed.
bool VeskRender::settled() {
    Sphere last = *app_.sphere;
    for (int pass = 0, still = 0; pass < 100; ++pass) {
        spin_until([] { return false; }, 50ms);
        const Sphere now = *app_.sphere;
        still = std::hypot(now.x - last.x, now.y - last.y) < 0.5 ? still + 1 : 0;
        last = now;
        if (still >= 6) return true;
    }
    return false;
}

// Takes what is already queued, in order, without waiting for more; messages returned once are
// gone from the channel.
std::vector<Msg> VeskRender::received() {
    std::vector<Msg> got;
    while (channel_->try_receive(
        [&](boost::system::error_code, Msg m) { got.push_back(std::move(m)); })) {
    }
    return got;
}

}  // namespace tavrel::test
