// The vesk window on a Wayland compositor, a headless sway: a layer surface drawn over a native
// window of the test's, never given the keyboard, taking the pointer on the vesk's disc alone
// and following its output when the output changes. The page is the program's, in the real
// engine, and its commands go through the program's own handlers; clicks come from a virtual
// pointer, what reaches the screen from grim. Screenshots stay under TAVREL_ARTIFACTS.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "app/state.hpp"
#include "app/tray_menu.hpp"
#include "support/entry.hpp"
#include "support/main_loop.hpp"
#include "support/page_driver.hpp"
#include "support/sway.hpp"
#include "support/user_keyboard.hpp"
#include "support/virtual_pointer.hpp"
#include "windows/native_vesk.hpp"
#include "windows/open_menu.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_pixels.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using windows::Sphere;

// The name of the node sway's tree marks focused, empty when none is.
std::string focused_in(const boost::json::value& node) {
    const auto& object = node.as_object();
    if (const auto* focused = object.if_contains("focused"); focused && focused->as_bool()) {
        const auto* name = object.if_contains("name");
        return name && name->is_string() ? std::string(name->as_string()) : "(unnamed)";
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (const auto* list = object.if_contains(children)) {
            for (const auto& child : list->as_array()) {
                if (auto name = focused_in(child); !name.empty()) return name;
            }
        }
    }
    return "";
}

// One sway, one receiving window and one pointer for the whole suite; the program's shell and
// vesk window anew for each case, as the program builds them.
class VeskOnSway : public NativeVesk {
  protected:
    static void SetUpTestSuite() {
        auto sway = HeadlessSway::start();
        ASSERT_TRUE(sway) << sway.error().chain();
        sway_ = sway->release();
        // Where a session keeps it; GDK opens no Wayland display without it.
        setenv("XDG_RUNTIME_DIR", sway_->folder().c_str(), 0);
        // Before any client: they find a seat with a pointer from the start.
        auto pointer = VirtualPointer::create();
        ASSERT_TRUE(pointer) << pointer.error().chain();
        pointer_ = pointer->release();
        // The seat's keyboard, as a desktop has one: only then does a window get the focus.
        auto keyboard = test::UserKeyboard::start();
        ASSERT_TRUE(keyboard) << keyboard.error().chain();
        keyboard_ = keyboard->release();
        entry_ = new EntryWindow(test::Backend::Wayland);
        open_display();
    }
    static void TearDownTestSuite() {
        delete entry_;
        delete keyboard_;
        delete pointer_;
        delete sway_;
        entry_ = nullptr;
        keyboard_ = nullptr;
        pointer_ = nullptr;
        sway_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(sway_ && entry_);
        open_vesk("vesk_wayland_test");
    }

    void TearDown() override { close_vesk(); }

    Result<void> take(const std::filesystem::path& png) override { return sway_->screenshot(png); }
    void click(double x, double y) override { click_at(x, y); }

    std::string focused() const {
        const std::string tree = sway_->message("-t get_tree");
        return tree.empty() ? "" : focused_in(boost::json::parse(tree));
    }

    // A click of the virtual pointer at a point of the output, then time for the clients to
    // take it.
    void click_at(double x, double y, unsigned button = VirtualPointer::primary_button,
                  int width = 1280, int height = 720) {
        ASSERT_TRUE(pointer_->move_to(static_cast<int>(std::lround(x)),
                                      static_cast<int>(std::lround(y)), width, height));
        spin_until([] { return false; }, 100ms);
        ASSERT_TRUE(pointer_->click(button));
        spin_until([] { return false; }, 300ms);
    }

    static inline HeadlessSway* sway_ = nullptr;
    static inline VirtualPointer* pointer_ = nullptr;
    static inline EntryWindow* entry_ = nullptr;
    static inline test::UserKeyboard* keyboard_ = nullptr;
};

TEST_F(VeskOnSway, FloatsOverTheWindowBelowWithoutTakingItsFocus) {
    // Laid out against the whole output, told it is blended.
    const Sphere at = body();
    EXPECT_NEAR(at.x, 0.927 * 1280, 1);
    EXPECT_NEAR(at.y, 0.907 * 720, 1);
    const auto frame = windows::vesk_frame(*shell_);
    ASSERT_TRUE(frame);
    EXPECT_EQ(windows::frame_payload(*frame),
              R"({"width":1280,"height":720,"x":0,"y":0,"composited":true})");

    ASSERT_TRUE(shows_vesk("wayland-idle"));
    auto shot = screenshot("wayland-idle");
    ASSERT_TRUE(shot);
    // Beside the vesk the window below shows through, as it does far from it.
    const Rgb below = shot->at(640, 100);
    EXPECT_FALSE(near(below, idle_body, 20)) << text(below);
    EXPECT_EQ(shot->at(static_cast<int>(at.x - 3 * at.r), static_cast<int>(at.y)), below);
    EXPECT_EQ(shot->at(static_cast<int>(at.x), static_cast<int>(at.y - 3 * at.r)), below);
    EXPECT_EQ(focused(), "typing test");
}

TEST_F(VeskOnSway, TakesTheClicksOnItsDiscAloneAndNeverTheKeyboard) {
    ASSERT_TRUE(shows_vesk("wayland-before-clicks"));
    expect_tap_reaches_the_page_alone(*entry_);
    EXPECT_EQ(focused(), "typing test");
    expect_click_beside_reaches(*entry_);

    // The keyboard stayed with the window below all along: what is typed reaches its entry.
    const std::string before = entry_->text();
    ASSERT_EQ(std::system("wtype -s 300 kept"), 0);
    EXPECT_EQ(entry_->text_once(before + "kept"), before + "kept");
    EXPECT_EQ(focused(), "typing test");
}

// Where no tray shows the icon (sway's bar may not), the vesk's right button is the way to the
// menu: it opens as a popup of the layer surface and its items work, the focus staying put.
TEST_F(VeskOnSway, TheRightButtonOpensTheMenuAndTheFocusStaysPut) {
    app::register_assets();
    std::vector<std::string> chosen;
    const auto record = [&chosen](const char* id) {
        return [&chosen, id] { chosen.push_back(id); };
    };
    auto tray = app::start_tray({.check_for_updates = record("check"),
                                 .show_history = record("history"),
                                 .show_notes = record("notes"),
                                 .toggle_start_at_login = record("autostart"),
                                 .quit = record("quit")});
    ASSERT_TRUE(tray) << tray.error().chain();
    ASSERT_TRUE(windows::attach_vesk_menu(*shell_, tray->menu().gtk()));
    ASSERT_TRUE(shows_vesk("wayland-before-menu"));
    const Sphere at = body();

    click_at(at.x, at.y, VirtualPointer::secondary_button);
    ASSERT_TRUE(spin_until([] { return test::open_menu() != nullptr; }, 3s)) << "no menu opened";
    screenshot("wayland-menu-open");
    EXPECT_TRUE(pages_.empty()) << "the right button tapped the vesk";
    // Chosen with the pointer: Wayland tells no client where its popup lies on the screen, so
    // the pointer goes up from the vesk until the menu highlights "History", and clicks there.
    // (The keyboard stays with the focused window: the vesk never takes it, nor does its menu.)
    GtkMenu* menu = test::open_menu();
    GtkWidget* history = test::menu_item(menu, "History");
    ASSERT_TRUE(history);
    bool over = false;
    for (double y = at.y; y > at.y - 400 && !over; y -= 5) {
        ASSERT_TRUE(pointer_->move_to(static_cast<int>(at.x) - 60, static_cast<int>(y), 1280, 720));
        over = spin_until(
            [&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == history; },
            30ms);
    }
    ASSERT_TRUE(over) << "the pointer never came over History";
    ASSERT_TRUE(pointer_->click());
    EXPECT_TRUE(spin_until([&] { return !chosen.empty(); }, 2s));
    EXPECT_EQ(chosen, std::vector<std::string>{"history"});
    EXPECT_TRUE(spin_until([] { return test::open_menu() == nullptr; }, 2s));
    EXPECT_EQ(focused(), "typing test");
}

TEST_F(VeskOnSway, FollowsItsOutputWhenItChanges) {
    const Sphere before = body();
    ASSERT_FALSE(sway_->message("output HEADLESS-1 resolution 1024x600").empty());
    // The page, told of the smaller window, keeps the vesk inside it.
    const auto inside = [&](int width, int height) {
        const Sphere b = body();
        return b.x + b.r <= width && b.y + b.r <= height;
    };
    EXPECT_TRUE(spin_until([&] { return inside(1024, 600); }, 10s))
        << "the vesk stayed at " << body().x << "," << body().y;
    const Sphere at = body();
    EXPECT_NE(at, before);
    const auto frame = windows::vesk_frame(*shell_);
    ASSERT_TRUE(frame);
    EXPECT_EQ(windows::frame_payload(*frame),
              R"({"width":1024,"height":600,"x":0,"y":0,"composited":true})");
    EXPECT_EQ(log_.count("monitors changed; placing the window again"), 1u);

    // Drawn there, and its input region moved with it.
    EXPECT_TRUE(shows_vesk("wayland-smaller-output"));
    click_at(at.x, at.y, VirtualPointer::primary_button, 1024, 600);
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 5s))
        << "the tap on the moved disc never reached the page";

    ASSERT_FALSE(sway_->message("output HEADLESS-1 resolution 1280x720").empty());
    EXPECT_TRUE(spin_until(
        [&] {
            const auto back = windows::vesk_frame(*shell_);
            return back && back->width == 1280 && back->height == 720;
        },
        10s));
}

}  // namespace
}  // namespace tavrel::test
