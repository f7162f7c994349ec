#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "app/page_events.hpp"
#include "app/state.hpp"
#include "support/entry.hpp"
#include "support/page_driver.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"
#include "windows/vesk_pixels.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

// What the suites of the vesk on a Wayland compositor share: the program's shell and vesk
// window opened on the compositor WAYLAND_DISPLAY names, as the program builds them, their page
// the program's in the real engine, its commands through the program's own handlers; and what
// reaches the screen. Screenshots stay under TAVREL_ARTIFACTS.
namespace tavrel::test {

class NativeVesk : public testing::Test {
  protected:
    // Once per suite, before the first window: the display, then the renderer for it, as the
    // program does.
    static void open_display();

    // The shell and the vesk window (SetUp), and their end (TearDown).
    void open_vesk(const std::string& program_name);
    void close_vesk();

    // The body's centre and radius, from the page's last report (r there is 1.4 radii).
    windows::Sphere body() const;
    // The screen as `take` shoots it, kept as NAME.png; null when it could not be taken.
    std::unique_ptr<Shot> screenshot(const std::string& name);
    // Waits until the screen shows the idle body where the page says the vesk is; the last
    // screenshot stays as `name`.
    testing::AssertionResult shows_vesk(const std::string& name);

    // What the desktop does with the vesk window as soon as it is open.
    virtual void opened(webshell::Window&) {}
    // Where the vesk window's top-left corner lies on the screen: a layer surface covers its
    // output from its corner.
    virtual std::pair<double, double> origin() { return {0, 0}; }
    // Where the window below's top-left corner lies: it reports its presses from there.
    virtual std::pair<double, double> below_origin() { return {0, 0}; }
    // How this compositor's screen is shot into a PNG.
    virtual Result<void> take(const std::filesystem::path& png) = 0;
    // A click of the compositor's pointer at a point of the output, then time for the clients
    // to take it.
    virtual void click(double x, double y) = 0;

    // A tap on the idle vesk's disc reaches its page, which asks for the connect page, and not
    // the window below.
    void expect_tap_reaches_the_page_alone(const EntryWindow& below);
    // A click beside the disc reaches the window below at its point, and the page hears nothing.
    void expect_click_beside_reaches(const EntryWindow& below);

    static inline const Rgb idle_body = body_colour({94, 213, 220});

    ProgramLog log_;
    boost::asio::io_context io_;
    std::shared_ptr<runtime::MsgChannel> channel_ =
        runtime::make_runtime_channel(io_.get_executor());
    app::AppState app_{runtime::MsgSender(channel_)};
    std::vector<std::string> pages_;  // what the page asked to open, not opened
    std::unique_ptr<webshell::Shell> shell_;
    std::unique_ptr<app::PageEvents> events_;
    webshell::Window* vesk_ = nullptr;
    std::unique_ptr<windows::Placement> placement_;
    std::unique_ptr<windows::HitTest> hit_test_;
};

}  // namespace tavrel::test
