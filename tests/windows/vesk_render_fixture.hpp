#pragma once

#include <sys/types.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include "app/page_events.hpp"
#include "app/state.hpp"
#include "runtime/msg.hpp"
#include "support/display_fixture.hpp"
#include "webshell/shell.hpp"
#include "windows/vesk_pixels.hpp"
#include "windows/vesk_window.hpp"

// What the vesk render suite's files share: the desktop's colour and the vesk window as the
// program builds it. In a named namespace, since the look, menu and speech cases all build
// on the one fixture.
namespace tavrel::test {

// What the desktop shows where no window draws: the compositor's own background.
Rgb desktop();

// The engine's web processes that this test process started, as the kernel names them.
std::vector<pid_t> web_processes();

std::string payload(std::initializer_list<std::pair<const char*, boost::json::value>> members);

// The vesk window as the program builds it, with the program's commands, on a display with a
// compositor; the pages the page asked for are recorded instead of opened.
class VeskRender : public testing::Test {
  protected:
    static void TearDownTestSuite() {
        delete compositor_;
        compositor_ = nullptr;
    }

    void SetUp() override;

    // Whether the page hears events: it listened before this listener, and events are answered
    // in order, so once this one hears an event, so do the page's.
    ::testing::AssertionResult listening();

    // Marks the page that shows now, and forgets where it drew the vesk, for page_again().
    void mark_page();
    // Waits until a vesk page loaded after mark_page() listens and has said where the vesk is.
    // A script run in a view whose process ended may start one with an empty page: not the vesk.
    ::testing::AssertionResult page_again();

    void emit(const char* event, std::string json) { shell_->emit(event, std::move(json)); }
    void state(const char* s) { emit("vesk:state", payload({{"state", s}})); }
    void line(const std::string& t) { emit("vesk:line", payload({{"text", t.c_str()}})); }

    // The body's centre and radius, from the page's last report (r there is 1.4 radii).
    windows::Sphere body() const {
        auto s = *app_.sphere;
        s.r /= 1.4;
        return s;
    }

    // Waits until the body shows `expected` ± 2, then keeps the look as `name`.
    ::testing::AssertionResult shows(const std::string& name, Rgb expected);

    void screenshot(const std::string& name) { Shot(0, 0, 1280, 800).save(name); }

    // Moves the pointer onto the vesk and waits until the window takes it there.
    bool point_at_vesk();

    // Waits (at most 5 s) until the vesk has not moved for 300 ms.
    bool settled();

    std::vector<runtime::Msg> received();

    static inline Child* compositor_ = nullptr;
    boost::asio::io_context io_;
    std::shared_ptr<runtime::MsgChannel> channel_ =
        runtime::make_runtime_channel(io_.get_executor());
    app::AppState app_{runtime::MsgSender(channel_)};
    std::vector<std::string> pages_;
    std::unique_ptr<webshell::Shell> shell_;
    std::unique_ptr<app::PageEvents> events_;
    webshell::Window* vesk_ = nullptr;
    std::unique_ptr<windows::HitTest> hit_test_;
};

}  // namespace tavrel::test
