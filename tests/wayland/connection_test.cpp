#include "wayland/connection.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/entry.hpp"
#include "support/fake_input.hpp"
#include "support/kwin.hpp"
#include "support/sway.hpp"

namespace tavrel::wayland {
namespace {

TEST(WaylandConnection, ReadsTheGlobalsOfARealCompositor) {
    auto sway = test::HeadlessSway::start();
    ASSERT_TRUE(sway) << sway.error().chain();
    auto connection = Connection::open();
    ASSERT_TRUE(connection) << connection.error().chain();
    for (const char* interface :
         {"wl_seat", "zwlr_layer_shell_v1", "zwp_virtual_keyboard_manager_v1",
          "zwlr_foreign_toplevel_manager_v1", "zwlr_data_control_manager_v1"}) {
        EXPECT_TRUE(connection->offers(interface)) << interface;
    }
    EXPECT_FALSE(connection->offers("org_kde_plasma_window_management"));
}

// KWin hands its restricted protocols only to the programs its desktop files name by path.
TEST(WaylandConnection, KWinOffersItsRestrictedProtocolsToATrustedProgramAlone) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const bool trusted : {false, true}) {
        auto kwin = test::HeadlessKwin::start(trusted ? std::vector<std::filesystem::path>{self}
                                                      : std::vector<std::filesystem::path>{});
        ASSERT_TRUE(kwin) << kwin.error().chain();
        auto connection = Connection::open();
        ASSERT_TRUE(connection) << connection.error().chain();
        EXPECT_TRUE(connection->offers("zwlr_layer_shell_v1"));
        EXPECT_TRUE(connection->offers("zwlr_data_control_manager_v1"));
        for (const char* restricted :
             {"org_kde_kwin_fake_input", "org_kde_plasma_window_management"}) {
            EXPECT_EQ(connection->offers(restricted), trusted) << restricted;
        }
    }
}

// The tests' keyboard on KWin reaches a native window, which KWin focuses as it maps it.
TEST(WaylandConnection, TheTestsFakeInputTypesIntoANativeWindowOnKWin) {
    auto kwin = test::HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe")});
    ASSERT_TRUE(kwin) << kwin.error().chain();
    auto input = test::FakeInput::create();
    ASSERT_TRUE(input) << input.error().chain();
    const test::EntryWindow entry(test::Backend::Wayland);
    ASSERT_TRUE((*input)->tap({KEY_LEFTSHIFT, KEY_K}));
    ASSERT_TRUE((*input)->tap({KEY_D}));
    EXPECT_EQ(entry.text_once("Kd"), "Kd");
}

// The tests' hand on KWin's windows: its scripting engine activates one and names the active one.
TEST(WaylandConnection, KWinsScriptsActivateAWindowAndNameTheActiveOne) {
    auto kwin = test::HeadlessKwin::start();
    ASSERT_TRUE(kwin) << kwin.error().chain();
    const test::EntryWindow first(test::Backend::Wayland, "first window");
    EXPECT_EQ((*kwin)->active_title(), "first window");
    const test::EntryWindow second(test::Backend::Wayland, "second window");
    EXPECT_EQ((*kwin)->active_title(), "second window");
    ASSERT_TRUE((*kwin)->activate("first window"));
    EXPECT_EQ((*kwin)->active_title(), "first window");
}

TEST(WaylandConnection, SaysWhyItCannotConnect) {
    const struct {
        const char* display;
        const char* error;
    } cases[] = {
        {nullptr, "connecting to the Wayland compositor: WAYLAND_DISPLAY is not set"},
        {"", "connecting to the Wayland compositor: WAYLAND_DISPLAY is not set"},
        {"/nonexistent/wayland-9",
         "connecting to the Wayland compositor: cannot reach /nonexistent/wayland-9"},
    };
    for (const auto& c : cases) {
        if (c.display == nullptr) {
            unsetenv("WAYLAND_DISPLAY");
        } else {
            setenv("WAYLAND_DISPLAY", c.display, 1);
        }
        auto connection = Connection::open();
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().chain(), c.error);
        EXPECT_EQ(session_is_wayland(), c.display != nullptr && *c.display != '\0');
    }
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace tavrel::wayland
