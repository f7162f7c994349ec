#include <gtest/gtest.h>

#include <cstdlib>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "webshell/own_pages.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using windows::Sphere;

using namespace std::chrono_literals;

TEST(ScaledVeskWindow, CoversTheMonitorInItsPixelsAndTestsThePointerInThePagesPixels) {
    // Every pixel of the toolkit's is two of the screen's; read when the display opens.
    setenv("GDK_SCALE", "2", 1);
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    ASSERT_EQ(
        gdk_monitor_get_scale_factor(gdk_display_get_primary_monitor(gdk_display_get_default())),
        2);
    ProgramLog log;
    auto* vesk = *windows::open_vesk_window(*shell, "Tavrel");
    ASSERT_TRUE(windows::place_window(*shell));
    ASSERT_TRUE(wait_for_page(*vesk, app::own_pages().origin()));
    // 1280 × 800 screen pixels: 640 × 400 of the page's.
    EXPECT_EQ(run_js(*vesk, "return [innerWidth, innerHeight, devicePixelRatio];"), "[640,400,2]");

    auto sphere = std::make_shared<Sphere>(Sphere{50, 50, 10});
    windows::HitTest hit_test(*shell, sphere);
    // 100 screen pixels from the window's corner are 50 of the page's.
    ASSERT_TRUE(xdotool({"mousemove", "100", "100"}));
    ASSERT_TRUE(spin_until([&] { return log.count("cursor over sphere: ") == 1; }, 2s));
    EXPECT_EQ(log.lines().back(), "cursor over sphere: true (cursor 50,50 sphere 50,50 r 10)");
    ASSERT_TRUE(xdotool({"mousemove", "120", "100"}));  // 60 of the page's: on the circle
    ASSERT_TRUE(spin_until([&] { return log.count("cursor over sphere: ") == 2; }, 2s));
    EXPECT_EQ(log.lines().back(), "cursor over sphere: false (cursor 60,50 sphere 50,50 r 10)");
}

}  // namespace
}  // namespace tavrel::test
