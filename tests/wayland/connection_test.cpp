#include "wayland/connection.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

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
