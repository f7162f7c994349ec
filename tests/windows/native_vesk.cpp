/*
 * Opens a vesk window for each case and judges it by screen pixels, clicks and what its page asks
 * for. open_vesk builds the shell, events, placement and hit test, and close_vesk drops them. In
 * between, the page's reports reach app_.sphere, from which body() tells the screenshot and click
 * checks where to look or aim. The suites supply take, click and the window origins, which turn
 * window coordinates into screen ones.
 */
#include "windows/native_vesk.hpp"

#include <chrono>

#include "app/commands.hpp"
#include "app/resources.hpp"
#include "support/main_loop.hpp"

namespace tavrel::test {

using namespace std::chrono_literals;

void NativeVesk::open_display() {
    // GDK heeds this only before the display is opened, so it precedes gtk_init_check.
    gdk_set_allowed_backends("wayland");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    windows::choose_renderer();
}

void NativeVesk::open_vesk(const std::string& program_name) {
    auto made = webshell::Shell::create({.arguments = {program_name},
                                         .pages = app::own_pages(),
                                         .data_dir = std::nullopt,
                                         .backends = "wayland"});
    ASSERT_TRUE(made) << made.error().chain();
    shell_ = std::move(*made);
    events_ = std::make_unique<app::PageEvents>(*shell_);
    auto opened = open_program_vesk(*shell_, *events_, app_, pages_);
    ASSERT_TRUE(opened) << opened.error().chain();
    vesk_ = *opened;
    // Runs before the main loop is spun below, so that a suite can still register for the window's
    // mapping.
    this->opened(*vesk_);
    placement_ = std::make_unique<windows::Placement>(*shell_);
    hit_test_ = std::make_unique<windows::HitTest>(*shell_, app_.sphere, app_.bubble);
    ASSERT_TRUE(wait_for_page(*vesk_, app::own_pages().origin()));
    ASSERT_TRUE(spin_until([&] { return app_.sphere->r > 0; }, 10s))
        << "the page never said where the vesk is";
}

// Reverse order of creation, since the first three were built on *shell_. Null members are fine
// here, as after an open_vesk that an ASSERT ended early.
void NativeVesk::close_vesk() {
    hit_test_.reset();
    placement_.reset();
    events_.reset();
    shell_.reset();
    spin_until([] { return false; }, 100ms);
}

windows::Sphere NativeVesk::body() const {
    auto s = *app_.sphere;
    // Changes the copy only: a reported radius of 70 gives 50 here, while app_.sphere, shared with
    // the hit test, keeps 70.
    s.r /= 1.4;
    return s;
}

std::unique_ptr<Shot> NativeVesk::screenshot(const std::string& name) {
    std::filesystem::create_directories(TAVREL_ARTIFACTS);
    const std::filesystem::path file = std::filesystem::path(TAVREL_ARTIFACTS) / (name + ".png");
    if (auto taken = take(file); !taken) return nullptr;
    auto shot = std::make_unique<Shot>(file);
    return shot->valid() ? std::move(shot) : nullptr;
}

testing::AssertionResult NativeVesk::shows_vesk(const std::string& name) {
    Rgb seen{-1, -1, -1};
    for (int tries = 0; tries < 50; ++tries) {
        // The screenshot tools hold up this process's main loop while they run: the window gets
        // its turn.
        spin_until([] { return false; }, 200ms);
        auto shot = screenshot(name);
        const windows::Sphere b = body();
        const auto [left, top] = origin();
        // Samples short of the body's edge, 45 for a radius of 50. Without a shot, the colour of
        // an earlier try stays for the failure message.
        if (shot) seen = shot->commonest(left + b.x, top + b.y, 0.9 * b.r);
        if (near(seen, idle_body, 2)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << name << ": body " << text(seen) << ", expected " << text(idle_body);
}

void NativeVesk::expect_tap_reaches_the_page_alone(const EntryWindow& below) {
    const windows::Sphere at = body();
    const auto [left, top] = origin();
    // Both counts are taken before the click, so that earlier taps in the same case don't matter.
    const std::size_t presses = below.presses().size();
    const std::size_t asked = pages_.size();
    click(left + at.x, top + at.y);
    EXPECT_TRUE(spin_until([&] { return pages_.size() == asked + 1; }, 5s))
        << "the tap on the disc never reached the page";
    EXPECT_EQ(pages_.back(), "connect");
    EXPECT_EQ(below.presses().size(), presses) << "the window below took the tap on the disc";
}

void NativeVesk::expect_click_beside_reaches(const EntryWindow& below) {
    const windows::Sphere at = body();
    const auto [left, top] = origin();
    const std::size_t presses = below.presses().size();
    const std::size_t asked = pages_.size();
    // With the centre at 400 and a radius of 50 this is 250, clear of the reported 1.4 radii too,
    // which end at 330.
    const double beside_x = left + at.x - 3 * at.r;
    click(beside_x, top + at.y);
    // An ASSERT, since back() below needs at least one press.
    ASSERT_TRUE(spin_until([&] { return below.presses().size() == presses + 1; }, 5s))
        << "the click beside the disc never reached the window below";
    const auto [x, y] = below.presses().back();
    const auto [below_left, below_top] = below_origin();
    EXPECT_NEAR(below_left + x, beside_x, 2);
    EXPECT_NEAR(below_top + y, top + at.y, 2);
    EXPECT_EQ(pages_.size(), asked) << "the page heard the click beside the disc";
}

}  // namespace tavrel::test
