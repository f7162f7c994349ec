// The vesk's menu: opened on the vesk by its right button or a long press, shared with the tray,
// and its items chosen as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "app/resources.hpp"
#include "app/tray_menu.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "tray/tray.hpp"
#include "tray/watcher.hpp"
#include "util/error.hpp"
#include "windows/open_menu.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_render_fixture.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using windows::Sphere;

// The vesk with the program's menu, as start-up wires it to the tray and the vesk; what each
// item would do is recorded.
class VeskMenu : public VeskRender {
  protected:
    void SetUp() override {
        VeskRender::SetUp();
        if (HasFatalFailure()) return;
        app::register_assets();
    }
    void TearDown() override {
        if (GtkMenu* menu = open_menu(Whose::Any)) gtk_menu_popdown(menu);
        VeskRender::TearDown();
    }

    Result<tray::Tray> start_tray() {
        const auto record = [this](const char* id) {
            return [this, id] { chosen_.push_back(id); };
        };
        auto tray = app::start_tray({.check_for_updates = record("check"),
                                     .show_history = record("history"),
                                     .show_notes = record("notes"),
                                     .toggle_start_at_login = record("autostart"),
                                     .quit = record("quit")});
        if (!tray) return tray;
        if (auto attached = windows::attach_vesk_menu(*shell_, tray->menu().gtk()); !attached)
            return std::unexpected(attached.error());
        return tray;
    }

    bool press(int button) { return point_at_vesk() && xdotool({"click", std::to_string(button)}); }

    std::vector<std::string> chosen_;
};

TEST_F(VeskMenu, TheRightButtonOnTheVeskOpensTheMenuWhoseItemsRunTheirActions) {
    // Before the menu exists the right button opens nothing, not even the engine's own menu,
    // and it is no tap.
    ProgramLog log;
    ASSERT_TRUE(press(3));
    // The page asked for the menu, which is not there yet.
    EXPECT_TRUE(spin_until([&] { return log.count("[webview] vesk_menu") == 1; }, 3s));
    EXPECT_EQ(open_menu(Whose::Any), nullptr);
    EXPECT_TRUE(pages_.empty()) << "the right button tapped the vesk";

    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    ASSERT_TRUE(press(3));
    ASSERT_TRUE(spin_until([] { return open_menu() != nullptr; }, 3s)) << "no menu opened";
    screenshot("menu-open");
    EXPECT_TRUE(pages_.empty()) << "the right button tapped the vesk";

    // Chosen as a user would: the pointer on the item, and a click.
    const auto history = item_on_screen(open_menu(), "History");
    ASSERT_TRUE(history);
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(history->first), std::to_string(history->second)}));
    spin_until([] { return false; }, 100ms);
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return !chosen_.empty(); }, 2s));
    EXPECT_EQ(chosen_, std::vector<std::string>{"history"});
    EXPECT_TRUE(spin_until([] { return open_menu() == nullptr; }, 2s));

    // The left button still taps.
    ASSERT_TRUE(press(1));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 2s));
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(VeskMenu, ALongPressOpensTheMenuAndIsNoTap) {
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    EXPECT_FALSE(spin_until([] { return open_menu() != nullptr; }, 300ms)) << "opened at once";
    EXPECT_TRUE(spin_until([] { return open_menu() != nullptr; }, 3s)) << "no menu opened";
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    // Closed without a choice, then a tap: had the long press been one, the tap's page would
    // come second; and the tap right after the menu is not lost.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(spin_until([] { return open_menu() == nullptr; }, 2s));
    ASSERT_TRUE(press(1));
    EXPECT_TRUE(spin_until([&] { return !pages_.empty(); }, 2s)) << "the tap after it was lost";
    EXPECT_EQ(pages_, std::vector<std::string>{"connect"}) << "the long press was taken for a tap";
    EXPECT_TRUE(chosen_.empty());
}

TEST_F(VeskMenu, TheRightButtonBesideTheVeskReachesTheWindowBelow) {
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    PageServer server(std::map<std::string, std::string>{
        {"/below", "<!doctype html><body style='margin:0;height:100vh'>below</body>"}});
    auto* below = *shell_->open({.label = "below",
                                 .url = server.url("127.0.0.1", "/below"),
                                 .title = "below",
                                 .width = 1280,
                                 .height = 800,
                                 .position = std::pair{0, 0}});
    ASSERT_TRUE(wait_for_page(*below, server.origin("127.0.0.1")));
    // Without a window manager a window opened later lies on top: put it under the vesk.
    gdk_window_lower(gtk_widget_get_window(GTK_WIDGET(below->gtk())));
    ASSERT_EQ(run_js(*below, R"(
        window.pressed = [];
        addEventListener('mousedown', (e) => pressed.push(e.button));
        addEventListener('contextmenu', (e) => e.preventDefault());  // not the engine's menu
        return 1;)"),
              "1");
    ASSERT_TRUE(painted(*below));

    const Sphere s = *app_.sphere;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(std::lround(s.x - 2 * s.r)),
                         std::to_string(std::lround(s.y))}));
    spin_until([] { return false; }, 150ms);  // a few passes of the hit test
    ASSERT_TRUE(xdotool({"click", "3"}));
    EXPECT_TRUE(spin_until([&] { return run_js(*below, "return pressed;") == "[2]"; }, 2s))
        << run_js(*below, "return pressed;").value_or("no answer");
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(open_menu(), nullptr);
}

// Where nothing shows the tray's icon the log says once how to reach the menu; where a host
// shows it the log says nothing of it.
TEST_F(VeskMenu, TheLogSaysOnceWhenNoTrayHostShowsTheIcon) {
    constexpr std::string_view line = "no tray host: the vesk's right button opens the menu";
    {
        ProgramLog log;
        TrayHost host;
        ASSERT_TRUE(host.owns_name());
        auto tray = start_tray();
        ASSERT_TRUE(tray) << tray.error().chain();
        spin_until([] { return false; }, 500ms);
        EXPECT_EQ(log.count(line), 0u);
    }
    ProgramLog log;
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    EXPECT_TRUE(spin_until([&] { return log.count(line) == 1; }, 3s));
    spin_until([] { return false; }, 500ms);
    EXPECT_EQ(log.count(line), 1u);
}

}  // namespace
}  // namespace tavrel::test
